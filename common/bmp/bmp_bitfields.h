// 16- and 32-bit BMP pixels whose channels are given by bit masks, decoded
// to blue, green, red (and alpha) bytes.
#pragma once

#include <cstdint>
#include <string>

struct bmp_channel {
    uint32_t mask = 0;
    uint32_t shift = 0;  // position of the lowest bit of the mask
    uint32_t bits = 0;   // width of the field; 0 when the channel is absent
};

struct bmp_bitfield_layout {
    bmp_channel channels[4];  // red, green, blue, alpha
    bool has_alpha() const { return channels[3].bits != 0; }
};

// Builds the layout from the red, green, blue and alpha masks of a pixel of
// pixel_bits bits. Returns false with the reason (for the refusal message)
// when a mask is not one run of bits, reaches past the pixel, or when no
// colour mask is given at all.
bool make_bitfield_layout(const uint32_t masks[4], uint32_t pixel_bits, bmp_bitfield_layout& layout,
                          std::string& reason);

// Decodes rows of pixel_bits-bit pixels (source rows source_stride bytes
// apart) into rows of 3 bytes per pixel, or 4 when the layout has alpha
// (target rows target_stride bytes apart). Rows are taken in order.
void decode_bitfield_rows(const uint8_t* source, uint32_t source_stride, uint32_t pixel_bits,
                          const bmp_bitfield_layout& layout, uint8_t* target,
                          uint32_t target_stride, uint32_t width, uint32_t height);
