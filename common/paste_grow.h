// Compositing onto a canvas that grows to take what is pasted.
#pragma once

#include <cstdint>

// How a canvas of width x height at (x, y) grows to take a w x h rectangle
// at (at_x, at_y): its new size, and where its old content lands in it. A
// rectangle of no width or height counts as one: it still moves the edges it
// lies beyond. All in 64 bits, so that callers can refuse a growth before it
// happens.
struct canvas_growth {
    int64_t width = 0, height = 0;
    int64_t shift_x = 0, shift_y = 0;  // the old content's offset in the new canvas
};
canvas_growth growth_to_take(int64_t width, int64_t height, int64_t x, int64_t y, int64_t w,
                             int64_t h, int64_t at_x, int64_t at_y);

// A canvas's origin and size alone, as paste_grow would leave them, for a
// caller that keeps them apart from the pixels it holds.
struct canvas_extent {
    int64_t x = 0, y = 0;
    int64_t width = 0, height = 0;
};

// The extent after paste_grow of a w x h rectangle at (at_x, at_y).
canvas_extent extent_taking(const canvas_extent& extent, int64_t w, int64_t h, int64_t at_x,
                            int64_t at_y);

// Composites src onto a canvas that grows (and moves its origin) so that the
// source at (src_x, src_y) fits. The canvas's pixels are owned (new[]).
// With src null the canvas only grows to take an sw x sh rectangle there.
void paste_grow(uint8_t*& canvas_pixels, uint32_t& canvas_size, uint32_t& canvas_width,
                uint32_t& canvas_height, uint32_t canvas_bytes_per_pixel,
                int32_t& canvas_x, int32_t& canvas_y,
                const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                int32_t src_x, int32_t src_y);
