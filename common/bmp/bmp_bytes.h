// Little-endian loads and stores for the BMP codecs. Loads take the buffer's
// length and read missing bytes as 0, so a header cut short by the end of a
// file reads as zero-filled without any caller-side arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/little_endian.h"

inline uint32_t bmp_load_u16(const uint8_t* data, size_t length, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 2; ++i) {
        if (offset + i < length) value |= uint32_t(data[offset + i]) << (8 * i);
    }
    return value;
}

inline uint32_t bmp_load_u32(const uint8_t* data, size_t length, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (offset + i < length) value |= uint32_t(data[offset + i]) << (8 * i);
    }
    return value;
}

inline void bmp_store_u16(uint8_t* out, uint32_t value) { store_u16le(out, value); }
inline void bmp_store_u32(uint8_t* out, uint32_t value) { store_u32le(out, value); }
