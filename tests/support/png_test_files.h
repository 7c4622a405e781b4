// Encodes PNG files for tests with libpng's write API (the tools have no PNG
// writer), to memory or to a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct png_test_image {
    uint32_t width = 0;
    uint32_t height = 0;
    int colour_type = 6;  // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bit_depth = 8;
    bool interlaced = false;
    // Rows top-down, packed as PNG stores them (bit_depth/channels per sample,
    // big-endian 16-bit samples), ((width * channels * bit_depth + 7) / 8) bytes each.
    std::vector<uint8_t> rows;
    std::vector<uint8_t> palette_rgb;  // colour type 3: 3 bytes per entry
    std::vector<uint8_t> trns;         // palette alphas, or the grey/RGB key (16-bit values)
};

// The PNG file's bytes; write_test_png writes them to path.
std::vector<uint8_t> encode_test_png(const png_test_image& img);
void write_test_png(const std::string& path, const png_test_image& img);

// Convenience: 8-bit RGBA (4 bytes a pixel, top-down, R G B A order).
void write_test_png_rgba(const std::string& path, uint32_t width, uint32_t height,
                         const std::vector<uint8_t>& rgba_top_down);

// Convenience: 8-bit RGB (3 bytes a pixel, top-down, R G B order).
void write_test_png_rgb(const std::string& path, uint32_t width, uint32_t height,
                        const std::vector<uint8_t>& rgb_top_down);

// An 8 x 8 RGBA PNG of one grey level cut after half its bytes: a picture
// the readers fail on partway.
void write_cut_test_png(const std::string& path, uint8_t level);
