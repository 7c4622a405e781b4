// The in-memory picture record and its pixel operations.
//
// Buffer layout everywhere: rows bottom-up (memory row 0 is the bottom row of
// the picture), each row padded to a multiple of 4 bytes, pixel bytes blue,
// green, red, alpha (straight alpha, 0 transparent, 255 opaque).
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/sys_path.h"

#include "common/stride.h"

enum : uint32_t { CROP_FROM_TOP = 1 };


class image {
public:
    sys_path name;  // the file the picture was read from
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

    // Cuts a w x h rectangle at column x, row y (memory rows, or rows from
    // the top with CROP_FROM_TOP) into a new record. A row's cursor runs on
    // past this record's last column into the next memory row, as the game's
    // descriptions expect; rows outside this record are left transparent.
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
