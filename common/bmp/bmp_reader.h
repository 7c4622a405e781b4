// Reads a Windows BMP file, or the bytes of one in memory, into a bottom-up
// pixel buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/platform/sys_path.h"

enum : uint32_t {
    BMP_REJECT_8BIT = 1,
    BMP_REJECT_16BIT = 2,
    BMP_REJECT_24BIT = 4,
    BMP_REJECT_32BIT = 8,
    BMP_EXPAND_PALETTE = 16,
};

// The image_reader shape. *pixels receives a new[] buffer the caller owns.
// palette, when not null, points at a variable holding the address of the
// caller's 256 x 4-byte colour-table store. Fatal errors end the process.
void read_bmp(const sys_path& path, uint8_t** pixels, uint32_t* size, uint32_t* width,
              uint32_t* height, uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags,
              uint32_t* palette_count, uint8_t** palette);

// The same over a file's bytes in memory (data_size of them); name stands
// for the file in every message, as the path does in read_bmp's.
void read_bmp_memory(const uint8_t* data, size_t data_size, const sys_path& name,
                     uint8_t** pixels, uint32_t* size, uint32_t* width, uint32_t* height,
                     uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags,
                     uint32_t* palette_count, uint8_t** palette);
