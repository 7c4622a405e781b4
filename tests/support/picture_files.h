// Reads a BMP or PNG file back through the project's own readers into one
// comparable form, so that a PNG output can be checked against the BMP one.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct decoded_picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;
    // Rows top-down, packed, blue, green, red (alpha) as the readers give.
    std::vector<uint8_t> top_down;
    bool operator==(const decoded_picture& o) const {
        return width == o.width && height == o.height && bytes_per_pixel == o.bytes_per_pixel &&
               top_down == o.top_down;
    }
};

void PrintTo(const decoded_picture& p, std::ostream* os);

// read_bmp for a file beginning "BM", read_png otherwise; no widening.
decoded_picture read_picture(const std::string& path);
