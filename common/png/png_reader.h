// Reads a PNG file through libpng into a bottom-up blue-green-red(-alpha)
// pixel buffer. Names containing ".bmp" (any case) that do not start with
// the PNG signature are handed to read_bmp.
#pragma once

#include <cstdint>
#include <string>

// The image_reader shape; palette_count and palette are ignored.
void read_png(const std::string& path, uint8_t** pixels, uint32_t* size, uint32_t* width,
              uint32_t* height, uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags,
              uint32_t* palette_count, uint8_t** palette);
