// Run-length encoded BMP pixel data (RLE8 and RLE4) decoded to one palette
// index byte per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the stream into target, a zero-filled buffer of height rows of
// target_stride bytes in the bottom-up memory order (the stream's first row
// is the bottom row of the picture, or the top row when top_down is set).
// Pixels that delta, end-of-line and end-of-bitmap codes skip keep index 0.
// The stream's end counts as the end of the bitmap, and a code cut short by
// it reads its missing bytes as 0.
//
// Returns false with the reason when the stream would write outside the
// picture: a run or literal past the end of its row, a delta that leaves the
// picture, or pixels below the last row. Such data has no agreed picture, so
// it is refused rather than clipped or wrapped.
bool decode_bmp_rle(const uint8_t* data, size_t length, bool four_bit, uint8_t* target,
                    uint32_t target_stride, uint32_t width, uint32_t height, bool top_down,
                    std::string& reason);
