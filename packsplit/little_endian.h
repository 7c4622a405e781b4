// Explicit little-endian loads from byte buffers.
#pragma once

#include <cstdint>

// Assembles integers byte by byte, so the result depends on neither host byte order nor pointer
// alignment.
inline uint32_t load_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t load_u64le(const uint8_t* p) {
    return uint64_t(load_u32le(p)) | uint64_t(load_u32le(p + 4)) << 32;
}
