// The one rule for the length of a pixel row in every buffer the tools
// make, read or write: rows are padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

// Worked out in 64 bits, so that callers can check it against their limits
// before narrowing it.
inline uint64_t stride_for(uint64_t width, uint64_t bytes_per_pixel) {
    return (width * bytes_per_pixel + 3) & ~uint64_t(3);
}
