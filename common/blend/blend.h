// Compositing one pixel buffer onto another with straight alpha.
#pragma once

#include <cstddef>
#include <cstdint>

// Composites src (sw x sh, sbpp bytes) onto dst (dw x dh, dbpp bytes) with
// the source's top-left pixel at column x, row y of dst counted from the top.
// The rectangle is clipped to dst: nothing outside either buffer is touched.
void blend_rect(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp,
                const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                int32_t x, int32_t y);

// The same over a source whose rows lie src_stride bytes apart: a rectangle
// of a larger picture, composited without cutting it out first.
void blend_rect_strided(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp,
                        const uint8_t* src, size_t src_stride, uint32_t sw, uint32_t sh,
                        uint32_t sbpp, int32_t x, int32_t y);
