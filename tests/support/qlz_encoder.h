// A QuickLZ level-3 compatible compressor for tests, benchmarks and the
// bundled example: the tools themselves only decompress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Returns a whole block (header + body) with flags bit 0 set (compressed);
// long_header chooses the 9-byte header (flags bit 1), else the 3-byte one
// (which only fits blocks and contents below 256 bytes: when either is
// larger, the 9-byte header is used anyway).
std::vector<uint8_t> qlz_compress_level3(const uint8_t* data, size_t n, bool long_header);

// A block with flags bit 0 clear: the data stored as the body (header chosen
// the same way).
std::vector<uint8_t> qlz_store(const uint8_t* data, size_t n, bool long_header);
