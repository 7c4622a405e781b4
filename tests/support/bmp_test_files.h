// Builds BMP files for the reader tests, field by field, and reads them
// back through read_bmp (from a file) or read_bmp_memory with fatal ends
// caught.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_helpers.h"

// A BMP file with a Windows-layout information header of header_size bytes
// (at least 40): headers, masks_after_header, palette bytes and pixel bytes
// in that order. pixel_offset 0 means "right after the palette".
struct bmp_fixture {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    uint32_t header_size = 40;
    std::vector<uint32_t> header_masks;        // stored at header offset 40 onwards
    std::vector<uint32_t> masks_after_header;  // 40-byte headers with bit fields
    bytes palette;
    bytes pixels;
    uint32_t pixel_offset = 0;
};

bytes build_bmp(const bmp_fixture& fixture);

// What read_bmp returned, or how it ended.
struct bmp_read_result {
    int status = 0;  // 0, or the fatal_exit status
    std::string err;
    bool has_pixels = false;
    bytes pixels;
    uint32_t size = 0, width = 0, height = 0, bytes_per_pixel = 0, stride = 0;
    uint32_t palette_count = 0;
    uint8_t palette[256 * 4];
};

// palette_fill: the value every byte of the palette store holds before the
// call; palette_count starts as palette_count_sentinel.
constexpr uint32_t palette_count_sentinel = 0xDEADBEEF;
bmp_read_result read_bmp_file(const std::string& path, uint32_t flags = 0,
                              bool with_palette = true, uint8_t palette_fill = 0xAB);
// The same through read_bmp_memory: file's bytes, named name in messages.
bmp_read_result read_bmp_bytes(const bytes& file, const std::string& name, uint32_t flags = 0,
                               bool with_palette = true, uint8_t palette_fill = 0xAB);

// A written BMP file (the tools write uncompressed files with a 40-byte
// information header and positive heights), its header fields read field
// by field. valid: "BM" and every stored row inside the file.
struct bmp_file_view {
    bool valid = false;
    bytes file;
    uint32_t file_size_field = 0, pixel_offset = 0, header_size = 0;
    uint32_t width = 0, height = 0, bits = 0;
    uint32_t stride = 0;  // of the stored rows, padded to 4 bytes
    // The bytes of the pixel at column x, row y counted from the top.
    const uint8_t* pixel(uint32_t x, uint32_t y) const {
        return file.data() + pixel_offset + size_t(height - 1 - y) * stride +
               size_t(x) * (bits / 8);
    }
};
bmp_file_view view_bmp_file(const std::string& path);
