#include "partweld/chip_paste.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "common/blend/blend.h"
#include "common/checks.h"
#include "common/paste_grow.h"

bool too_large(uint64_t width, uint64_t height) {
    return width > max_canvas_pixels || height > max_canvas_pixels ||
           width * height > max_canvas_pixels;
}

namespace {

// Off only in the benchmarks, to time the assembly as it was before.
std::atomic<bool> direct_paste{true};

}  // namespace

// Where crop_region(x, y, w, h, CROP_FROM_TOP) of a W x H part finds pixels.
//
// Output memory row i (0 is the cut's bottom row) reads part memory row
// r = r0 + i with r0 = H - y - h; rows with r < 0 stay transparent, and r
// never reaches H, since r < r0 + h = H - y. The cursor starts at pixel
// r * W + x of the part's rows laid end to end and takes pixels while it is
// below H * W, so row i holds part pixels in exactly its first
// min(w, (H - r) * W - x) columns, from column 0 on, and none when
// (H - r) * W <= x. Both numbers shrink as i grows. Hence:
//   - the lowest row with pixels is i_lo = max(0, -r0), on part row max(r0, 0);
//   - a row has pixels while H - r > floor(x / W), that is, below
//     i_hi = min(h, H - r0 - floor(x / W)) = min(h, y + h - floor(x / W));
//   - the widest row is i_lo, with H - r = min(y + h, H), so the columns are
//     0 to c - 1 with c = min(w, min(y + h, H) * W - x), never more than the
//     part's pixel count.
// Rows i_lo to i_hi - 1, columns 0 to c - 1, are the cut with flags 0 at
// memory row r0 + i_lo, column x, c wide: the same cursor walk on the same
// rows. Their top row is row h - i_hi from the top of the whole rectangle,
// so they land that many rows below its destination. Everything else of the
// rectangle is fully transparent, and a transparent source pixel leaves the
// canvas pixel under it exactly as it was (blend_rect's rule with sa = 0:
// q = da, oa = da, t = 0; blend_row_4_onto_4 skips such pixels outright),
// so leaving it out changes no canvas byte; it only spares the canvas the
// growth that would make room for it. The piece is at most H rows of at
// most H x W columns, whatever the rectangle declares.
clipped_cut clip_cut(uint32_t part_width, uint32_t part_height, uint32_t x, uint32_t y,
                     uint32_t w, uint32_t h, int32_t dest_x, int32_t dest_y) {
    clipped_cut cut;
    cut.source_x = x;
    if (part_width == 0 || part_height == 0 || w == 0 || h == 0) return cut;
    const int64_t top = int64_t(y) + h;  // H - r0
    const int64_t r0 = int64_t(part_height) - top;
    const int64_t i_lo = std::max<int64_t>(0, -r0);
    const int64_t i_hi = std::min<int64_t>(h, top - x / part_width);
    if (i_hi <= i_lo) return cut;
    // At most (2^32 - 1)^2, which fits 64 bits.
    uint64_t pixels_from_i_lo = uint64_t(std::min<int64_t>(top, part_height)) * part_width;
    uint64_t columns = std::min<uint64_t>(w, pixels_from_i_lo - x);  // > 0: row i_lo has pixels
    cut.first_row = uint32_t(r0 + i_lo);
    cut.width = uint32_t(columns);
    cut.height = uint32_t(i_hi - i_lo);
    cut.dest_x = dest_x;
    cut.dest_y = int64_t(dest_y) + (int64_t(h) - i_hi);
    // Inside the part: its rows are part rows, and the cursor walk of the
    // widest one ends within the part's pixels.
    PARTSUITE_ASSERT(uint64_t(cut.first_row) + cut.height <= part_height &&
                     uint64_t(cut.first_row) * part_width + x + cut.width <=
                         uint64_t(part_height) * part_width);
    return cut;
}

chip_plan plan_chip(const canvas_extent& extent, const canvas_extent& held, const image& part,
                    const spm_chip& chip) {
    chip_plan plan;
    plan.extent = extent;
    plan.held = held;
    // The declared size is what a description that asks for too much is
    // told by, whatever the clip would leave of it.
    uint32_t width = chip.source_width(), height = chip.source_height();
    if (too_large(width, height)) {
        plan.outcome = paste_outcome::rectangle_too_large;
        return plan;
    }
    plan.cut = clip_cut(part.width, part.height, chip.source_x(), chip.source_y(), width, height,
                        chip.dest_x(), chip.dest_y());
    if (plan.cut.width != 0) {
        // Only the pixels are limited: the rest of the extent takes no room.
        const canvas_extent grown = extent_taking(held, plan.cut.width, plan.cut.height,
                                                  plan.cut.dest_x, plan.cut.dest_y);
        if (too_large(uint64_t(grown.width), uint64_t(grown.height))) {
            plan.outcome = paste_outcome::canvas_too_large;
            return plan;
        }
        plan.held = grown;
    }
    // The whole rectangle, as declared, even with no width or height or no
    // part pixel in it: the frame's edges move as paste_grow would move them.
    plan.extent = extent_taking(extent, width, height, chip.dest_x(), chip.dest_y());
    return plan;
}

paste_outcome paste_chip_onto(frame_canvas& frame, const image& part, const spm_chip& chip,
                              size_t band_bytes) {
    image& canvas = frame.pixels;
    const chip_plan plan = plan_chip(frame.extent, held_box(canvas), part, chip);
    const clipped_cut& cut = plan.cut;
    if (plan.outcome != paste_outcome::pasted) return plan.outcome;
    frame.extent = plan.extent;
    // Every piece lies inside its declared rectangle, so the held pixels
    // never reach beyond the extent: a frame's visible box lies in it.
    PARTSUITE_ASSERT(plan.held.x >= plan.extent.x && plan.held.y >= plan.extent.y &&
                     plan.held.x + plan.held.width <= plan.extent.x + plan.extent.width &&
                     plan.held.y + plan.held.height <= plan.extent.y + plan.extent.height);
    if (cut.width == 0) return plan.outcome;

    // The held pixels' origin never lies right of or below (0, 0) and their
    // size is at most max_canvas_pixels, so a position that passed the check
    // lies between INT32_MIN and 2^28.
    const int32_t dest_x = int32_t(cut.dest_x);
    const int32_t dest_y = int32_t(cut.dest_y);
    paste_grow(canvas.pixels, canvas.size, canvas.width, canvas.height, canvas.bytes_per_pixel,
               canvas.x, canvas.y, nullptr, cut.width, cut.height, 4, dest_x, dest_y);
    // paste_grow leaves the stride as it was when it grows the canvas.
    canvas.stride = uint32_t(stride_for(canvas.width, canvas.bytes_per_pixel));

    // Rows that do not run past the part's last column are a plain
    // rectangle of the part: composited straight from it, without a copy.
    if (direct_paste.load(std::memory_order_relaxed) &&
        uint64_t(cut.source_x) + cut.width <= part.width &&
        part.stride == stride_for(part.width, 4)) {
        const uint8_t* first = part.pixels + size_t(cut.first_row) * part.stride +
                               size_t(cut.source_x) * 4;
        blend_rect_strided(canvas.pixels, canvas.width, canvas.height, 4, first, part.stride,
                           cut.width, cut.height, 4, int32_t(int64_t(dest_x) - canvas.x),
                           int32_t(int64_t(dest_y) - canvas.y));
        return paste_outcome::pasted;
    }

    // Memory rows first to first + rows - 1 of the clipped rectangle (counted
    // from its bottom) lie rows' height above its bottom edge. Every band now
    // fits the canvas, which therefore does not grow again.
    const uint64_t row_bytes = stride_for(cut.width, 4);
    const uint32_t band_rows = uint32_t(std::clamp<uint64_t>(band_bytes / row_bytes, 1, cut.height));
    for (uint32_t first = 0; first < cut.height; first += band_rows) {
        uint32_t rows = std::min(band_rows, cut.height - first);
        image band = part.crop_region(cut.source_x, cut.first_row + first, cut.width, rows, 0);
        int32_t band_y = dest_y + int32_t(cut.height - first - rows);
        paste_grow(canvas.pixels, canvas.size, canvas.width, canvas.height,
                   canvas.bytes_per_pixel, canvas.x, canvas.y, band.pixels, band.width,
                   band.height, band.bytes_per_pixel, dest_x, band_y);
    }
    return paste_outcome::pasted;
}

void set_direct_chip_paste(bool on) { direct_paste.store(on, std::memory_order_relaxed); }
