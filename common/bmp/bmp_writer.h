// Writes a bare pixel buffer as an uncompressed Windows BMP file.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/sys_path.h"

#include "common/output_file.h"

enum : uint32_t {
    BMP_FLIP_ROWS = 1,
    BMP_SWAP_RED_BLUE = 2,
    BMP_PACKED_ROWS = 4,
    BMP_REVERSE_BYTES = 8,
};

// The image_writer shape. The caller's buffer is never changed. The file is
// written as an output_file: whole or not at all. Ends the process with
// "Could not open %s (%s)\n" when the file cannot be created.
output_status write_bmp(const sys_path& path, const uint8_t* pixels, uint32_t size, uint32_t width,
               uint32_t height, uint32_t bytes_per_pixel, uint32_t palette_count,
               const uint8_t* palette, uint32_t flags);

// The same into an output file the caller commits (or drops).
void write_bmp_to(output_file& out, const uint8_t* pixels, uint32_t size, uint32_t width,
                  uint32_t height, uint32_t bytes_per_pixel, uint32_t palette_count,
                  const uint8_t* palette, uint32_t flags);
