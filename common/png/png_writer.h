// Writes a bare pixel buffer as a PNG file (zlib's deflate): 4-byte pixels as
// 8-bit RGBA with straight alpha (as the buffers hold it), 3-byte pixels as
// 8-bit RGB. Registered as the "png" image writer.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/sys_path.h"

#include "common/output_file.h"

// The image_writer shape. The buffer is read as write_bmp reads it, flags
// included (BMP_FLIP_ROWS, BMP_SWAP_RED_BLUE, BMP_PACKED_ROWS,
// BMP_REVERSE_BYTES describe its layout), so that the same call with either
// writer gives the same picture. The file is written as an output_file:
// whole or not at all. A picture PNG cannot hold (no pixels, or pixels of
// other than 3 or 4 bytes) is reported and refused. The palette arguments are
// not used.
output_status write_png(const sys_path& path, const uint8_t* pixels, uint32_t size,
                        uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                        uint32_t palette_count, const uint8_t* palette, uint32_t flags);

// The pieces of write_png, for a caller that holds the output itself:
// whether the picture has a PNG form (png_can_hold says nothing;
// has_png_form reports a picture that has none, naming path), and the
// encoding into out on up to threads threads (the file is the same however
// many; false when zlib could not encode it, for want of memory; nothing is
// said).
bool png_can_hold(uint32_t width, uint32_t height, uint32_t bytes_per_pixel);
bool has_png_form(const sys_path& path, uint32_t width, uint32_t height, uint32_t bytes_per_pixel);
bool write_png_to(output_file& out, const uint8_t* pixels, uint32_t size, uint32_t width,
                  uint32_t height, uint32_t bytes_per_pixel, uint32_t flags, bool quiet = false,
                  unsigned threads = 1);
