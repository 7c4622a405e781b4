// Palette-index pixels: sub-byte rows widened to one index byte per pixel,
// the check that every index has a colour, and expansion to blue, green,
// red bytes.
#pragma once

#include <cstdint>

// Unpacks rows of 1-, 2- or 4-bit indices (leftmost pixel in the highest
// bits of a byte) into rows of one byte per pixel. Rows are taken in order.
void unpack_index_rows(const uint8_t* source, uint32_t source_stride, uint32_t bits,
                       uint8_t* target, uint32_t target_stride, uint32_t width, uint32_t height);

// True when every pixel (padding aside) is below entry_count; otherwise
// false, with the first offending index in bad_index.
bool indices_within(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                    uint32_t entry_count, uint32_t& bad_index);

// Replaces each index by the blue, green and red bytes of its colour-table
// entry (4 bytes each, 256 entries). The target rows are packed, width x 3
// bytes each.
void expand_indices(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                    const uint8_t* colour_table, uint8_t* target);
