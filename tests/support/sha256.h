// SHA-256 digests, for checking decoded data against published hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Lower-case hexadecimal digest of n bytes.
std::string sha256_hex(const uint8_t* data, size_t n);
