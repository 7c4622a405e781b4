/*
 * Handles palette pictures in up to three passes: packed indices become bytes, the bytes are
 * checked against the palette size, and they may then be replaced by colours. Row offsets are
 * computed in size_t, so large pictures do not wrap a 32-bit product.
 */
#include "common/bmp/bmp_indexed.h"

#include <cstddef>

void unpack_index_rows(const uint8_t* source, uint32_t source_stride, uint32_t bits,
                       uint8_t* target, uint32_t target_stride, uint32_t width, uint32_t height) {
    // bits must divide 8: 1, 2 and 4 give 8, 4 and 2 pixels per byte.
    const uint32_t per_byte = 8 / bits;
    const uint32_t value_mask = (1u << bits) - 1;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = source + size_t(row) * source_stride;
        uint8_t* out = target + size_t(row) * target_stride;
        for (uint32_t x = 0; x < width; ++x) {
            // With 2-bit indices, pixel 5 is the second in byte 1: 8 - 2 * (1 + 1) = 4, so bits 5
            // and 4 are taken.
            uint32_t shift = 8 - bits * (x % per_byte + 1);
            out[x] = uint8_t((in[x / per_byte] >> shift) & value_mask);
        }
    }
}

bool indices_within(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                    uint32_t entry_count, uint32_t& bad_index) {
    // A byte cannot exceed 255, so a full table needs no scan.
    if (entry_count >= 256) return true;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = pixels + size_t(row) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            if (in[x] >= entry_count) {
                bad_index = in[x];
                return false;
            }
        }
    }
    return true;
}

void expand_indices(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                    const uint8_t* colour_table, uint8_t* target) {
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = pixels + size_t(row) * stride;
        uint8_t* out = target + size_t(row) * width * 3;
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            // An index of 255 reads from offset 1020, so the table must span 1024 bytes even when
            // fewer entries are in use.
            const uint8_t* entry = colour_table + 4 * size_t(in[x]);
            out[0] = entry[0];
            out[1] = entry[1];
            out[2] = entry[2];
        }
    }
}
