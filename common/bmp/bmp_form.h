// Which way a BMP file's pixel data is decoded, chosen from its headers, or
// why it is refused.
#pragma once

#include <cstdint>
#include <string>

#include "common/bmp/bmp_bitfields.h"
#include "common/bmp/bmp_info.h"

enum class bmp_decoding {
    stored,         // the rows are the result as they are (8, 16 as 5-5-5, 24, 32 bits)
    packed_indices, // 1, 2 or 4-bit palette indices, widened to a byte each
    rle8,
    rle4,
    bit_fields,     // masked channels widened to 3 or 4 bytes
};

struct bmp_form {
    bmp_decoding decoding = bmp_decoding::stored;
    uint32_t bytes_per_pixel = 0;  // of the result
    bmp_bitfield_layout layout;    // bit_fields only
    bool indexed() const { return bytes_per_pixel == 1; }
};

// Returns false with the reason (the text inside "unsupported bitmap (...)")
// for forms that cannot be decoded exactly: unknown header sizes, bit counts
// or compressions, embedded JPEG or PNG, Huffman 1D and RLE24 bodies,
// compressions paired with the wrong bit count, and unusable masks.
bool choose_bmp_form(const bmp_info& info, bmp_form& form, std::string& reason);
