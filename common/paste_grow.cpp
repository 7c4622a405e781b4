#include <algorithm>
#include <cstdint>

#include "common/paste_grow.h"

#include "common/blend/blend.h"
#include "common/fatal.h"
#include "common/stride.h"

canvas_growth growth_to_take(int64_t width, int64_t height, int64_t x, int64_t y, int64_t w,
                             int64_t h, int64_t at_x, int64_t at_y) {
    int64_t dx = at_x - x;
    int64_t dy = at_y - y;
    canvas_growth g;
    g.width = width;
    g.height = height;
    if (dx < 0) {
        g.shift_x = -dx;
        g.width += g.shift_x;
        dx = 0;
    }
    if (dy < 0) {
        g.shift_y = -dy;
        g.height += g.shift_y;
        dy = 0;
    }
    g.width = std::max(g.width, w + dx);
    g.height = std::max(g.height, h + dy);
    return g;
}

canvas_extent extent_taking(const canvas_extent& extent, int64_t w, int64_t h, int64_t at_x,
                            int64_t at_y) {
    const canvas_growth g =
        growth_to_take(extent.width, extent.height, extent.x, extent.y, w, h, at_x, at_y);
    return {extent.x - g.shift_x, extent.y - g.shift_y, g.width, g.height};
}

// Positions and sizes are worked out in 64 bits. A canvas that would not fit
// a record (its dimensions, its buffer size or an offset into it beyond 32
// bits) ends the run with a message rather than wrapping to a wrong, small
// canvas; the callers refuse such sizes long before.
void paste_grow(uint8_t*& canvas_pixels, uint32_t& canvas_size, uint32_t& canvas_width,
                uint32_t& canvas_height, uint32_t canvas_bytes_per_pixel,
                int32_t& canvas_x, int32_t& canvas_y,
                const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                int32_t src_x, int32_t src_y) {
    int64_t dx = int64_t(src_x) - canvas_x;
    int64_t dy = int64_t(src_y) - canvas_y;
    bool fits = dx >= 0 && dy >= 0 && sw + dx <= int64_t(canvas_width) &&
                sh + dy <= int64_t(canvas_height);
    if (!fits) {
        const canvas_growth g = growth_to_take(canvas_width, canvas_height, canvas_x, canvas_y,
                                               sw, sh, src_x, src_y);
        int64_t new_stride = int64_t(stride_for(uint64_t(g.width), canvas_bytes_per_pixel));
        int64_t new_size = new_stride * g.height;
        if (g.width > INT32_MAX || g.height > INT32_MAX || new_size > int64_t(UINT32_MAX)) {
            fatal_error("paste_grow: a %lldx%lld canvas is too large\n",
                        static_cast<long long>(g.width), static_cast<long long>(g.height));
        }

        uint8_t* grown = new uint8_t[size_t(new_size)]();
        // The old content lands shift_x columns right and shift_y rows down
        // of the new top-left corner; on a 4-byte canvas its fully
        // transparent pixels come out as all four bytes 0.
        blend_rect(grown, uint32_t(g.width), uint32_t(g.height), canvas_bytes_per_pixel,
                   canvas_pixels, canvas_width, canvas_height, canvas_bytes_per_pixel,
                   int32_t(g.shift_x), int32_t(g.shift_y));
        delete[] canvas_pixels;
        canvas_pixels = grown;
        canvas_width = uint32_t(g.width);
        canvas_height = uint32_t(g.height);
        canvas_size = uint32_t(new_size);
        canvas_x = int32_t(canvas_x - g.shift_x);
        canvas_y = int32_t(canvas_y - g.shift_y);
        dx += g.shift_x;
        dy += g.shift_y;
    } else if (dx > INT32_MAX || dy > INT32_MAX) {
        fatal_error("paste_grow: offset %lld, %lld into the canvas is too large\n",
                    static_cast<long long>(dx), static_cast<long long>(dy));
    }
    blend_rect(canvas_pixels, canvas_width, canvas_height, canvas_bytes_per_pixel, src, sw, sh,
               sbpp, int32_t(dx), int32_t(dy));
}
