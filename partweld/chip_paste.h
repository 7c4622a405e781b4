// One chip's cut, growth and paste onto a frame's canvas, on parts already in
// memory: the step of frame assembly that touches no file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/image.h"
#include "partweld/spm_reader.h"

// Largest canvas, cut rectangle or grown canvas accepted, in pixels (and in
// either dimension); a corrupt description asks for more than this.
constexpr uint64_t max_canvas_pixels = uint64_t(1) << 28;

bool too_large(uint64_t width, uint64_t height);

// The part of a cut rectangle that can hold part pixels: what
// crop_region(x, y, w, h, CROP_FROM_TOP) of the part yields outside it is
// transparent. Cut with crop_region(source_x, first_row, width, height, 0)
// and placed with its top-left pixel at (dest_x, dest_y), it composites onto
// a canvas exactly as the whole rectangle would.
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
    canvas_too_large,     // the clipped rectangle would grow the canvas past it
};

// What paste_chip_onto does with a chip on a canvas of that size and
// origin, worked out without touching a pixel: the outcome, the clipped cut,
// and for a pasted chip with part pixels the canvas it leaves (as paste_grow
// grows it).
struct chip_plan {
    paste_outcome outcome = paste_outcome::pasted;
    clipped_cut cut;
    uint32_t grown_width = 0;  // set when outcome is pasted and cut.width > 0
    uint32_t grown_height = 0;
    int32_t grown_x = 0;
    int32_t grown_y = 0;
};
chip_plan plan_chip(uint32_t canvas_width, uint32_t canvas_height, int32_t canvas_x,
                    int32_t canvas_y, const image& part, const spm_chip& chip);

// Bytes of the clipped rectangle cut at a time.
constexpr size_t paste_band_bytes = size_t(16) << 20;

// Cuts the chip's rectangle from part (4 bytes per pixel) and composites it
// onto canvas (4 bytes per pixel), growing the canvas as paste_grow does for
// the clipped rectangle; the canvas stride is kept right. Nothing is
// allocated for the transparent rest of the rectangle, so the canvas grows
// only as far as part pixels reach. The canvas grows first, then the piece
// is cut and pasted in bands of about band_bytes (at least one row each), so
// that no more than the old and the grown canvas, or the canvas and one
// band, are held at once. Refused chips leave the canvas alone.
paste_outcome paste_chip_onto(image& canvas, const image& part, const spm_chip& chip,
                              size_t band_bytes = paste_band_bytes);

// For the benchmarks: with false, every cut is copied out of its part before
// it is composited, as frame assembly did before it composited rectangles
// straight from their parts. On by default.
void set_direct_chip_paste(bool on);
