// The image record: construction, deep copies, moves and destruction.
#include "common/image.h"

#include <cstring>
#include <utility>

#include "common/fatal.h"

image::image(uint32_t width_, uint32_t height_, uint32_t bytes_per_pixel_)
    : width(width_), height(height_), bytes_per_pixel(bytes_per_pixel_) {
    // Computed wide: a record whose rows or buffer do not fit 32 bits would
    // otherwise get a wrapped, too small buffer that its pixels overrun.
    uint64_t row = stride_for(width, bytes_per_pixel);
    uint64_t total = row * height;
    if (row > UINT32_MAX || total > UINT32_MAX) {
        fatal_error("%ux%u image at %u bytes per pixel is too large\n", width, height,
                    bytes_per_pixel);
    }
    stride = uint32_t(row);
    size = uint32_t(total);
    pixels = new uint8_t[size]();
}

image::image(const image& other) { *this = other; }

image::image(image&& other) noexcept { *this = std::move(other); }

image& image::operator=(const image& other) {
    if (this == &other) return *this;
    // The new buffer is made before the old one is freed, so that a failed
    // allocation leaves this record as it was.
    uint8_t* copy = nullptr;
    if (other.size != 0) {
        copy = new uint8_t[other.size]();
        if (other.pixels != nullptr) std::memcpy(copy, other.pixels, other.size);
    }
    delete[] pixels;
    pixels = copy;
    name = other.name;
    width = other.width;
    height = other.height;
    bytes_per_pixel = other.bytes_per_pixel;
    stride = other.stride;
    size = other.size;
    x = other.x;
    y = other.y;
    palette_count = other.palette_count;
    std::memcpy(palette, other.palette, sizeof palette);
    return *this;
}

// The source is left as an empty record.
image& image::operator=(image&& other) noexcept {
    if (this == &other) return *this;
    delete[] pixels;
    pixels = std::exchange(other.pixels, nullptr);
    name = std::move(other.name);
    other.name = sys_path();
    width = std::exchange(other.width, 0);
    height = std::exchange(other.height, 0);
    bytes_per_pixel = std::exchange(other.bytes_per_pixel, 0);
    stride = std::exchange(other.stride, 0);
    size = std::exchange(other.size, 0);
    x = std::exchange(other.x, 0);
    y = std::exchange(other.y, 0);
    palette_count = std::exchange(other.palette_count, 0);
    std::memcpy(palette, other.palette, sizeof palette);
    std::memset(other.palette, 0, sizeof other.palette);
    return *this;
}

image::~image() { delete[] pixels; }
