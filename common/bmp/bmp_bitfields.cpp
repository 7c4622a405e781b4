/*
 * Turns channel masks into shift-and-width pairs once per picture, then uses those pairs to pull
 * every pixel apart. make_bitfield_layout has to succeed first, because decode_bitfield_rows takes
 * the layout and the pixel size as given and checks neither. The layout's alpha width also fixes
 * whether a result pixel is 3 or 4 bytes, so the target rows must be sized from the same layout.
 */
#include "common/bmp/bmp_bitfields.h"

#include "common/image_widen.h"

#include <cstdio>

namespace {

uint32_t count_bits(uint32_t value) {
    uint32_t count = 0;
    // Each round clears the lowest set bit, so 0x7C00 takes five rounds and gives 5.
    for (; value != 0; value &= value - 1) ++count;
    return count;
}

// The value must not be 0: with no set bit to stop at, the loop would never end.
uint32_t lowest_bit(uint32_t value) {
    uint32_t position = 0;
    while (!(value & 1u)) {
        value >>= 1;
        ++position;
    }
    return position;
}

std::string hex_mask(uint32_t mask) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", mask);
    return text;
}

}  // namespace

bool make_bitfield_layout(const uint32_t masks[4], uint32_t pixel_bits, bmp_bitfield_layout& layout,
                          std::string& reason) {
    layout = bmp_bitfield_layout();
    uint64_t pixel_range = pixel_bits >= 32 ? 0xFFFFFFFFull : (1ull << pixel_bits) - 1;
    for (int i = 0; i < 4; ++i) {
        uint32_t mask = masks[i];
        // An absent channel keeps its zeroed fields, which is how has_alpha() sees a missing alpha
        // mask, and lowest_bit is never handed a 0.
        if (mask == 0) continue;
        if (mask > pixel_range) {
            reason = "bit field mask " + hex_mask(mask) + " outside " + std::to_string(pixel_bits) +
                     "-bit pixels";
            return false;
        }
        bmp_channel& channel = layout.channels[i];
        channel.mask = mask;
        channel.shift = lowest_bit(mask);
        channel.bits = count_bits(mask);
        // A run of bits, shifted down, equals 2^bits - 1. 0x7C00 has shift 10 and 5 bits, and both
        // sides are 31; 0x0500 has shift 8 and 2 bits, but 5 is not 3, so it is refused. The
        // 64-bit shift keeps a full 32-bit mask defined.
        uint64_t run = (1ull << channel.bits) - 1;
        if ((uint64_t(mask) >> channel.shift) != run) {
            // A field split in pieces has no defined widening to 8 bits.
            reason = "bit field mask " + hex_mask(mask) + " is not one run of bits";
            return false;
        }
    }
    if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
        reason = "bit fields without colour masks";
        return false;
    }
    return true;
}


void decode_bitfield_rows(const uint8_t* source, uint32_t source_stride, uint32_t pixel_bits,
                          const bmp_bitfield_layout& layout, uint8_t* target,
                          uint32_t target_stride, uint32_t width, uint32_t height) {
    const uint32_t source_bytes = pixel_bits / 8;
    const uint32_t target_bytes = layout.has_alpha() ? 4 : 3;
    // Output byte order blue, green, red, alpha; the layout holds red first.
    static const int channel_for_byte[4] = {2, 1, 0, 3};
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = source + size_t(row) * source_stride;
        uint8_t* out = target + size_t(row) * target_stride;
        for (uint32_t x = 0; x < width; ++x, in += source_bytes, out += target_bytes) {
            // Two bytes are read whatever the size, so pixels must be 16 or 32 bits wide;
            // choose_bit_fields admits no others.
            uint32_t pixel = uint32_t(in[0]) | uint32_t(in[1]) << 8;
            if (source_bytes == 4) pixel |= uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
            for (uint32_t b = 0; b < target_bytes; ++b) {
                const bmp_channel& channel = layout.channels[channel_for_byte[b]];
                out[b] = widen_field((pixel & channel.mask) >> channel.shift, channel.bits);
            }
        }
    }
}
