// Finding the start of sprite descriptions in a mapped resource file.
#pragma once

#include <cstdint>

// The version string as it is stored: length 12, then the 12 bytes of text.
extern const uint8_t spm_marker[16];

constexpr uint64_t no_marker = ~uint64_t(0);

// The first position p >= from with p + 16 < size whose 16 bytes are the
// marker, or no_marker. A marker whose first byte lies at size - 16 or later
// is not found, even though it would just fit.
uint64_t find_spm_marker(const uint8_t* data, uint64_t size, uint64_t from);
