// Explicit little-endian loads and stores on byte buffers, for every binary
// layout the tools read or write (archive records, compressed blocks,
// sprite descriptions, BMP headers). Bounds are the caller's to check.
#pragma once

#include <cstdint>

inline uint32_t load_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t load_u64le(const uint8_t* p) {
    return uint64_t(load_u32le(p)) | uint64_t(load_u32le(p + 4)) << 32;
}

inline void store_u16le(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

inline void store_u32le(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}
