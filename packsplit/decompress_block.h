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

// The most bytes a compressed body of body_length bytes can decode to; a
// header that claims more is damaged (and must not cause an allocation).
uint64_t max_decoded_size(uint64_t body_length);
