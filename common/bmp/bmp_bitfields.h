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

// An n-bit field value as an 8-bit sample. Fields of up to 8 bits are
// widened by bit replication (the field's bits repeated from the top down;
// exact for 1, 2, 4 and 8 bits and within 1 of value x 255 / (2^n - 1)
// otherwise; for 5 bits it is (v << 3) | (v >> 2), the rule used for 5-5-5
// pixels everywhere in the tools). Wider fields are scaled to 8 bits with
// rounding, value x 255 / (2^n - 1) to the nearest. A field of 0 bits is 0.
uint8_t widen_field(uint32_t value, uint32_t bits);

// Decodes rows of pixel_bits-bit pixels (source rows source_stride bytes
// apart) into rows of 3 bytes per pixel, or 4 when the layout has alpha
// (target rows target_stride bytes apart). Rows are taken in order.
void decode_bitfield_rows(const uint8_t* source, uint32_t source_stride, uint32_t pixel_bits,
                          const bmp_bitfield_layout& layout, uint8_t* target,
                          uint32_t target_stride, uint32_t width, uint32_t height);
