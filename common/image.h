// The in-memory picture record and its pixel operations.
//
// Buffer layout everywhere: rows bottom-up (memory row 0 is the bottom row of
// the picture), each row padded to a multiple of 4 bytes, pixel bytes blue,
// green, red, alpha (straight alpha, 0 transparent, 255 opaque).
#pragma once

#include <cstdint>
#include <string>

enum : uint32_t { CROP_FROM_TOP = 1 };

// Row length in bytes, rounded up to a multiple of 4.
inline uint32_t stride_for(uint32_t width, uint32_t bytes_per_pixel) {
    return (width * bytes_per_pixel + 3) & ~3u;
}

class image {
public:
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;
    uint32_t stride = 0;
    uint32_t size = 0;
    uint8_t* pixels = nullptr;  // owned, allocated with new[]
    int32_t x = 0;
    int32_t y = 0;
    uint8_t palette[256][4] = {};
    uint32_t palette_count = 0;

    image() = default;
    image(uint32_t width, uint32_t height, uint32_t bytes_per_pixel);
    image(const image& other);
    image(image&& other) noexcept;
    image& operator=(const image& other);
    image& operator=(image&& other) noexcept;
    ~image();

    // Cuts a w x h rectangle into a new record (see the .cpp for the row
    // wrap); rows outside this record are left transparent (zero).
    image crop_region(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t flags) const;

    // Shrinks the record to the bounding box of its visible pixels.
    void trim();
};

// The rectangle image::trim keeps: its first column, its first memory row
// (counted from the bottom, as the buffer is), its width and height.
struct pixel_box {
    uint32_t column = 0;
    uint32_t row = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// False when trim leaves the record as it is (no pixels, or none visible).
bool trim_box(const image& img, pixel_box& box);

// Composites src (sw x sh, sbpp bytes) onto dst (dw x dh, dbpp bytes) with
// the source's top-left pixel at column x, row y of dst counted from the top.
// The rectangle is clipped to dst: nothing outside either buffer is touched.
void blend_rect(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp,
                const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                int32_t x, int32_t y);

// Composites src onto a canvas that grows (and moves its origin) so that the
// source at (src_x, src_y) fits. The canvas's pixels are owned (new[]).
void paste_grow(uint8_t*& canvas_pixels, uint32_t& canvas_size, uint32_t& canvas_width,
                uint32_t& canvas_height, uint32_t canvas_bytes_per_pixel,
                int32_t& canvas_x, int32_t& canvas_y,
                const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                int32_t src_x, int32_t src_y);

// Widens a record to 4 bytes per pixel with packed rows (stride width x 4);
// 3-byte pixels become opaque. Keeps width, height, x and y; clears the
// palette. A 0-sized record ends with no buffer.
void to_32bpp(image& img);
