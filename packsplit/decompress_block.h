// Decoder for QuickLZ level-3 blocks (header + body).
#pragma once

#include <cstdint>

// Header length of a block from its flags byte: 9 with bit 1 set, else 3.
inline uint32_t block_header_length(uint8_t flags) { return (flags & 2) ? 9 : 3; }

// Decodes the compressed body of block (block_length bytes, header included)
// into output, exactly size bytes. Returns false, without reading outside
// the block or writing outside output, when the body is corrupt (a bad
// back-reference offset, a length past the end of the output, a body that
// ends too early); output is then unspecified.
bool decompress_block(const uint8_t* block, uint64_t block_length, uint8_t* output,
                      uint32_t size);

// Most bytes decompress_block_start gives.
constexpr uint32_t max_start_length = 64;

// The first count bytes (count <= size, count <= max_start_length) that
// decompress_block would decode from the block into size bytes, read from
// the start of the body only: a block cut after the bytes they depend on
// (at most 5 * count + 4 body bytes) gives the same. Returns false when the
// body is corrupt within them, or ends before them.
bool decompress_block_start(const uint8_t* block, uint64_t block_length, uint32_t size,
                            uint8_t* start, uint32_t count);

// The most bytes a compressed body of body_length bytes can decode to; a
// header that claims more is damaged (and must not cause an allocation).
uint64_t max_decoded_size(uint64_t body_length);
