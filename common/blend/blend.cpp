// blend_rect: one pixel rectangle composited onto another.
//
// Depths: 3- and 4-byte pixels on either side. A 1- or 2-byte source or
// destination is left alone (the call does nothing): load_image widens such
// images before they reach a blend, and guessing at their colours here would
// only garble them.
//
// The rectangle is clipped to the destination, so a source that reaches past
// an edge, or starts left of or above it, touches only the pixels that lie
// inside; nothing outside either buffer is read or written.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/blend/blend_rows.h"
#include "common/checks.h"
#include "common/image.h"
#include "common/blend/blend.h"

namespace {

size_t row_bytes(uint32_t width, uint32_t bytes_per_pixel) {
    return size_t(stride_for(width, bytes_per_pixel));
}

void copy_colours_3_onto_4(uint8_t* d, const uint8_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i, d += 4, s += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
}

// Set only by the benchmarks, to time a whole tool without the shortcut.
std::atomic<bool> transparent_shortcut{true};

void blend_row(uint8_t* d, uint32_t dbpp, const uint8_t* s, uint32_t sbpp, size_t count,
               bool shortcut) {
    if (sbpp == 3) {
        if (dbpp == 3)
            std::memmove(d, s, count * 3);
        else
            copy_colours_3_onto_4(d, s, count);
    } else if (dbpp == 3) {
        blend_row_4_onto_3(d, s, count);
    } else {
        blend_row_4_onto_4(d, s, count, shortcut);
    }
}

bool blendable_depth(uint32_t bytes_per_pixel) {
    return bytes_per_pixel == 3 || bytes_per_pixel == 4;
}

void blend_clipped(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp, const uint8_t* src,
                   size_t src_stride, uint32_t sw, uint32_t sh, uint32_t sbpp, int32_t x,
                   int32_t y, bool shortcut) {
    if (dst == nullptr || src == nullptr) return;
    if (!blendable_depth(dbpp) || !blendable_depth(sbpp)) return;

    // Source columns that land inside the destination.
    int64_t first_column = std::max<int64_t>(0, -int64_t(x));
    int64_t end_column = std::min<int64_t>(sw, int64_t(dw) - x);
    if (first_column >= end_column) return;

    // Source memory row i lands on destination memory row row_offset + i
    // (rows are bottom-up, y counts from the top).
    int64_t row_offset = int64_t(dh) - int64_t(sh) - y;
    int64_t first_row = std::max<int64_t>(0, -row_offset);
    int64_t end_row = std::min<int64_t>(sh, int64_t(dh) - row_offset);
    if (first_row >= end_row) return;

    // Source columns first to end - 1 and rows first to end - 1 lie inside
    // both buffers; the row addresses below take that for granted.
    PARTSUITE_ASSERT(first_column >= 0 && end_column <= int64_t(sw) && x + first_column >= 0 &&
                     x + end_column <= int64_t(dw));
    PARTSUITE_ASSERT(first_row >= 0 && end_row <= int64_t(sh) && row_offset + first_row >= 0 &&
                     row_offset + end_row <= int64_t(dh));

    size_t dst_stride = row_bytes(dw, dbpp);
    size_t count = size_t(end_column - first_column);
    for (int64_t i = first_row; i < end_row; ++i) {
        const uint8_t* s = src + size_t(i) * src_stride + size_t(first_column) * sbpp;
        uint8_t* d = dst + size_t(row_offset + i) * dst_stride +
                     size_t(x + first_column) * dbpp;
        blend_row(d, dbpp, s, sbpp, count, shortcut);
    }
}

}  // namespace

void blend_rect(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp,
                const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                int32_t x, int32_t y) {
    blend_clipped(dst, dw, dh, dbpp, src, row_bytes(sw, sbpp), sw, sh, sbpp, x, y,
                  transparent_shortcut.load(std::memory_order_relaxed));
}

void blend_rect_strided(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp,
                        const uint8_t* src, size_t src_stride, uint32_t sw, uint32_t sh,
                        uint32_t sbpp, int32_t x, int32_t y) {
    blend_clipped(dst, dw, dh, dbpp, src, src_stride, sw, sh, sbpp, x, y,
                  transparent_shortcut.load(std::memory_order_relaxed));
}

void blend_rect_without_shortcut(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp,
                                 const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                                 int32_t x, int32_t y) {
    blend_clipped(dst, dw, dh, dbpp, src, row_bytes(sw, sbpp), sw, sh, sbpp, x, y, false);
}

void set_transparent_shortcut(bool on) {
    transparent_shortcut.store(on, std::memory_order_relaxed);
}
