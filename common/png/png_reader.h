// Reads a PNG file, or the bytes of one in memory, through libpng into a
// bottom-up blue-green-red(-alpha) pixel buffer. Names containing ".bmp"
// (any case) that do not start with the PNG signature are handed to the BMP
// reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/platform/sys_path.h"

// The image_reader shape; palette_count and palette are ignored.
void read_png(const sys_path& path, uint8_t** pixels, uint32_t* size, uint32_t* width,
              uint32_t* height, uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags,
              uint32_t* palette_count, uint8_t** palette);

// The same over a file's bytes in memory (data_size of them): the same
// checks, with the buffer's size where read_png uses the file's, and the
// same lines, name standing for the path. A name containing ".bmp" whose
// bytes do not start with the PNG signature goes to read_bmp_memory.
void read_png_memory(const uint8_t* data, size_t data_size, const sys_path& name,
                     uint8_t** pixels, uint32_t* size, uint32_t* width, uint32_t* height,
                     uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags,
                     uint32_t* palette_count, uint8_t** palette);

// read_png of a PNG file for a caller that can read it again in its turn:
// prints nothing, never ends the run, and returns false (nothing allocated)
// wherever read_png would print a line (a failure, a warning of libpng's),
// for a file that does not start with the PNG signature, and for a picture
// of more than most_bytes once decoded.
bool read_png_quietly(const sys_path& path, uint64_t most_bytes, uint8_t** pixels,
                      uint32_t* size, uint32_t* width, uint32_t* height,
                      uint32_t* bytes_per_pixel, uint32_t* stride);
