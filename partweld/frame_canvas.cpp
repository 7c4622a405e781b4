#include "partweld/frame_canvas.h"

frame_canvas new_frame_canvas(uint32_t width, uint32_t height) {
    frame_canvas canvas;
    canvas.extent = {0, 0, int64_t(width), int64_t(height)};
    canvas.pixels = image(width, height, 4);
    return canvas;
}

canvas_extent held_box(const image& pixels) {
    return {pixels.x, pixels.y, int64_t(pixels.width), int64_t(pixels.height)};
}

frame_shown shown_part(const frame_canvas& canvas) {
    frame_shown shown;
    const image& held = canvas.pixels;
    if (!trim_box(held, shown.box)) {
        // Nothing visible: the whole extent, held or not, is transparent.
        shown.x = canvas.extent.x;
        shown.y = canvas.extent.y;
        shown.width = canvas.extent.width;
        shown.height = canvas.extent.height;
        return shown;
    }
    shown.visible = true;
    shown.x = int64_t(held.x) + shown.box.column;
    // Memory rows count from the bottom; the box's top row lies this many
    // rows below the held pixels' top.
    shown.y = int64_t(held.y) + (int64_t(held.height) - shown.box.row - shown.box.height);
    shown.width = shown.box.width;
    shown.height = shown.box.height;
    return shown;
}
