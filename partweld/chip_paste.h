// One chip's cut, growth and paste onto a frame's canvas, on parts already in
// memory: the step of frame assembly that touches no file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/image.h"
#include "common/paste_grow.h"
#include "partweld/frame_canvas.h"
#include "partweld/spm_reader.h"

// Largest frame, cut rectangle or grown pixels of a frame accepted, in pixels
// (and in either dimension); a corrupt description asks for more than this.
constexpr uint64_t max_canvas_pixels = uint64_t(1) << 28;

bool too_large(uint64_t width, uint64_t height);

// The part of a cut rectangle that can hold part pixels: what
// crop_region(x, y, w, h, CROP_FROM_TOP) of the part yields outside it is
// transparent. Cut with crop_region(source_x, first_row, width, height, 0)
// and placed with its top-left pixel at (dest_x, dest_y), it changes the same
// canvas pixels in the same way as the whole rectangle would.
struct clipped_cut {
    uint32_t source_x = 0;   // as the chip declares it
    uint32_t first_row = 0;  // memory row of the part under the clipped bottom row
    uint32_t width = 0;      // 0 x 0: the cut takes no part pixel at all
    uint32_t height = 0;
    int64_t dest_x = 0;      // canvas-plane position of the clipped top-left pixel
    int64_t dest_y = 0;
};

// part_width x part_height is a part whose buffer holds all its rows (every
// record the constructors, readers and to_32bpp make does).
clipped_cut clip_cut(uint32_t part_width, uint32_t part_height, uint32_t x, uint32_t y,
                     uint32_t w, uint32_t h, int32_t dest_x, int32_t dest_y);

enum class paste_outcome {
    pasted,               // composited; a cut without part pixels counts too
    rectangle_too_large,  // the declared rectangle is over max_canvas_pixels
    canvas_too_large,     // the clipped rectangle would grow the held pixels past it
};

// What paste_chip_onto does with a chip on a frame of that extent whose
// pixels cover held, worked out without touching a pixel: the outcome, the
// clipped cut, and the extent and held box it leaves (as they were for a
// refused chip).
struct chip_plan {
    paste_outcome outcome = paste_outcome::pasted;
    clipped_cut cut;
    canvas_extent extent;
    canvas_extent held;
};
chip_plan plan_chip(const canvas_extent& extent, const canvas_extent& held, const image& part,
                    const spm_chip& chip);

// Bytes of the clipped rectangle cut at a time.
constexpr size_t paste_band_bytes = size_t(16) << 20;

// Cuts the chip's rectangle from part (4 bytes per pixel, or none at all for
// a part without pixels) and composites it onto the frame: its extent grows
// as paste_grow grows a canvas for the whole rectangle, empty or not, while
// its pixels grow only for the clipped rectangle, with the stride kept
// right. The pixels grow first, then the piece is cut and pasted in bands of
// about band_bytes (at least one row each), so that no more than the old and
// the grown pixels, or the pixels and one band, are held at once. Refused
// chips leave the frame alone.
paste_outcome paste_chip_onto(frame_canvas& frame, const image& part, const spm_chip& chip,
                              size_t band_bytes = paste_band_bytes);

// For the benchmarks and the fuzzer: with false, every cut is copied out of
// its part before it is composited, as frame assembly did before it
// composited rectangles straight from their parts. On by default.
void set_direct_chip_paste(bool on);
