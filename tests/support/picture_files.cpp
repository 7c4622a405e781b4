/*
 * Decodes a BMP or PNG through the project's own readers, chosen by the first two bytes, and
 * repacks the rows top-down without padding, so that pictures from either format can be compared
 * byte for byte.
 */
#include "support/picture_files.h"

#include <cstring>

#include "common/bmp/bmp_reader.h"
#include "common/png/png_reader.h"
#include "support/test_helpers.h"

void PrintTo(const decoded_picture& p, std::ostream* os) {
    *os << p.width << "x" << p.height << "x" << p.bytes_per_pixel << " {";
    for (size_t i = 0; i < p.top_down.size() && i < 64; ++i)
        *os << (i ? "," : "") << int(p.top_down[i]);
    *os << (p.top_down.size() > 64 ? ",...}" : "}");
}

decoded_picture read_picture(const std::string& path) {
    const bytes file = read_file_bytes(path);
    const bool bmp = file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
    uint8_t* pixels = nullptr;
    uint32_t size = 0, width = 0, height = 0, bpp = 0, stride = 0, palette_count = 0;
    uint8_t palette_store[256 * 4];
    uint8_t* palette = palette_store;
    (bmp ? read_bmp : read_png)(sys_path::as_given(path), &pixels, &size, &width, &height, &bpp, &stride, 0,
                                &palette_count, &palette);
    decoded_picture p;
    p.width = width;
    p.height = height;
    p.bytes_per_pixel = bpp;
    for (uint32_t row = 0; row < height; ++row) {
        // The decoded rows are taken as bottom row first and stride bytes apart, so the top row
        // starts at (height - 1) * stride. Copying width * bpp bytes leaves any row padding out.
        const uint8_t* from = pixels + size_t(height - 1 - row) * stride;
        p.top_down.insert(p.top_down.end(), from, from + size_t(width) * bpp);
    }
    delete[] pixels;
    return p;
}
