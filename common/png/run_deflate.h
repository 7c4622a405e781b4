// A deflate encoder (raw deflate, RFC 1951) that looks for one kind of
// match only: a run of the byte before, which is a back-reference at
// distance 1. That is what zlib's run-length strategy does, and for PNG
// rows filtered with "up" it finds nearly everything there is to find (a
// row like the one above is a run of zeros), at a small part of zlib's cost:
// no hash chains, no window, no state of more than the picture's own bytes.
//
// Each call writes one dynamic-Huffman block (or stored blocks, when the
// data would not get smaller), so pieces of one stream can be encoded on
// several threads at once and joined: a piece that is not the last ends on
// a byte boundary with an empty stored block, as zlib's sync flush does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the deflated form of data[0, size) to out. The first byte of data
// is always a literal: no piece refers back into another.
// Pieces are limited to 4 GiB.
void run_deflate(const uint8_t* data, size_t size, bool last_piece, std::vector<uint8_t>& out);

// The same with the room it keeps the runs it finds in (two words each)
// given by the caller, who may keep it from piece to piece.
void run_deflate(const uint8_t* data, size_t size, bool last_piece, std::vector<uint8_t>& out,
                 std::vector<uint32_t>& runs_room);
