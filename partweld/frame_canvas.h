// A frame on its way to a file: where it lies and how large it is, kept
// apart from the pixels it holds. Its size follows every rectangle pasted
// onto it as declared, while memory follows only the part pixels pasted, so
// that a rectangle reaching far past its part, or one of no width or height,
// moves the frame's edges without costing a byte.
#pragma once

#include <cstdint>

#include "common/image.h"
#include "common/paste_grow.h"

struct frame_canvas {
    // Origin and size in canvas space: the frame as declared, grown as
    // paste_grow grows a canvas for every rectangle pasted, whole.
    canvas_extent extent;
    // 4 bytes per pixel, its top-left pixel at (pixels.x, pixels.y) in canvas
    // space: the frame as declared and the part pixels of every cut pasted,
    // never beyond extent. Whatever of extent it leaves out is transparent,
    // all four bytes 0, as the transparent rest of a cut leaves a canvas.
    image pixels;
};

// A fully transparent frame of the declared size at (0, 0).
frame_canvas new_frame_canvas(uint32_t width, uint32_t height);

// The box of canvas space held as pixels.
canvas_extent held_box(const image& pixels);

// What a frame's file shows, in canvas space: the bounding box of its visible
// pixels, or its whole extent when none is visible.
struct frame_shown {
    bool visible = false;
    pixel_box box;  // in pixels' memory rows; set when visible
    int64_t x = 0, y = 0;  // top-left
    int64_t width = 0, height = 0;
};
frame_shown shown_part(const frame_canvas& canvas);
