// paste_grow: compositing onto a canvas that grows to take what is pasted.
#include <algorithm>
#include <cstdint>

#include "common/fatal.h"
#include "common/image.h"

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
        int64_t shift_x = 0, shift_y = 0;
        int64_t new_width = canvas_width, new_height = canvas_height;
        if (dx < 0) {
            shift_x = -dx;
            new_width += shift_x;
            dx = 0;
        }
        if (dy < 0) {
            shift_y = -dy;
            new_height += shift_y;
            dy = 0;
        }
        new_width = std::max(new_width, sw + dx);
        new_height = std::max(new_height, sh + dy);
        int64_t new_stride = (canvas_bytes_per_pixel * new_width + 3) & ~int64_t(3);
        int64_t new_size = new_stride * new_height;
        if (new_width > INT32_MAX || new_height > INT32_MAX || new_size > int64_t(UINT32_MAX)) {
            fatal_error("paste_grow: a %lldx%lld canvas is too large\n",
                        static_cast<long long>(new_width), static_cast<long long>(new_height));
        }

        uint8_t* grown = new uint8_t[size_t(new_size)]();
        // The old content lands shift_x columns right and shift_y rows down
        // of the new top-left corner; on a 4-byte canvas its fully
        // transparent pixels come out as all four bytes 0.
        blend_rect(grown, uint32_t(new_width), uint32_t(new_height), canvas_bytes_per_pixel,
                   canvas_pixels, canvas_width, canvas_height, canvas_bytes_per_pixel,
                   int32_t(shift_x), int32_t(shift_y));
        delete[] canvas_pixels;
        canvas_pixels = grown;
        canvas_width = uint32_t(new_width);
        canvas_height = uint32_t(new_height);
        canvas_size = uint32_t(new_size);
        canvas_x = int32_t(canvas_x - shift_x);
        canvas_y = int32_t(canvas_y - shift_y);
    } else if (dx > INT32_MAX || dy > INT32_MAX) {
        fatal_error("paste_grow: offset %lld, %lld into the canvas is too large\n",
                    static_cast<long long>(dx), static_cast<long long>(dy));
    }
    blend_rect(canvas_pixels, canvas_width, canvas_height, canvas_bytes_per_pixel, src, sw, sh,
               sbpp, int32_t(dx), int32_t(dy));
}
