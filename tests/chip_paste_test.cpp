// paste_chip_onto: a chip's rectangle clipped to the part pixels it can
// hold gives the same frame as cutting and pasting it whole: the same
// trimmed pixels, and where nothing is visible the same size and origin.
#include "common/paste_grow.h"
#include "partweld/chip_paste.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/blend/blend_rows.h"
#include "support/spm_builder.h"

namespace {

// Every pixel differs: {part tag, column, memory row, alpha}, with alphas
// opaque, partial and 0 in turn, so that blending, wrap and trim all show.
image tagged_part(uint32_t width, uint32_t height, uint8_t tag, bool transparent = false) {
    static const uint8_t alphas[] = {255, 128, 0, 200, 1};
    image part(width, height, 4);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            uint8_t* p = part.pixels + size_t(r) * part.stride + c * 4;
            p[0] = tag;
            p[1] = uint8_t(c + 1);
            p[2] = uint8_t(r + 1);
            p[3] = transparent ? 0 : alphas[(c + 2 * r) % 5];
        }
    return part;
}

const std::vector<image>& parts() {
    static const std::vector<image> all = {tagged_part(4, 3, 10), tagged_part(1, 1, 20),
                                           tagged_part(3, 5, 30), tagged_part(2, 2, 40, true)};
    return all;
}

// Assembling the unclipped way: the whole rectangle cut, grown onto, pasted;
// trimmed, so kept whole when nothing is visible.
image reference_frame(uint32_t width, uint32_t height, const std::vector<spm_chip>& chips) {
    image canvas(width, height, 4);
    for (const spm_chip& chip : chips) {
        image piece = parts()[chip.part_index()].crop_region(
            chip.source_x(), chip.source_y(), chip.source_width(), chip.source_height(),
            CROP_FROM_TOP);
        paste_grow(canvas.pixels, canvas.size, canvas.width, canvas.height, 4, canvas.x,
                   canvas.y, piece.pixels, piece.width, piece.height, 4, chip.dest_x(),
                   chip.dest_y());
        canvas.stride = stride_for(canvas.width, 4);
    }
    canvas.trim();
    return canvas;
}

frame_canvas clipped_canvas(uint32_t width, uint32_t height, const std::vector<spm_chip>& chips,
                            size_t band_bytes = paste_band_bytes) {
    frame_canvas canvas = new_frame_canvas(width, height);
    for (const spm_chip& chip : chips)
        EXPECT_EQ(paste_chip_onto(canvas, parts()[chip.part_index()], chip, band_bytes),
                  paste_outcome::pasted);
    return canvas;
}

// What the frame's file holds: its visible pixels trimmed, or its whole
// extent, transparent, at x, y.
image written_form(frame_canvas canvas) {
    const frame_shown shown = shown_part(canvas);
    if (shown.visible) {
        canvas.pixels.trim();
        return std::move(canvas.pixels);
    }
    image whole(uint32_t(shown.width), uint32_t(shown.height), 4);
    whole.x = int32_t(shown.x);
    whole.y = int32_t(shown.y);
    return whole;
}

bool any_visible(const image& img) {
    for (uint32_t r = 0; r < img.height; ++r)
        for (uint32_t c = 0; c < img.width; ++c)
            if (img.pixels[size_t(r) * img.stride + c * 4 + 3] != 0) return true;
    return false;
}

TEST(PasteChipOnto, ClippedCutsGiveTheFrameOfWholeCuts) {
    // make_chip(part, dest x, dest y, source x, source y from top, w, h).
    // The part at index 0 is 4 x 3, the one at 1 is 1 x 1, the one at 2 is 3 x 5.
    const uint32_t far = 0xFFFFFFFFu;
    struct case_t {
        const char* what;
        uint32_t width, height;
        std::vector<spm_chip> chips;
    } cases[] = {
        {"inside", 6, 6, {make_chip(0, 1, 1, 1, 0, 2, 2)}},
        {"past the right edge, wrapping", 6, 6, {make_chip(0, 0, 0, 2, 0, 5, 2)}},
        {"x beyond the width", 6, 6, {make_chip(0, 0, 0, 6, 0, 3, 2)}},
        {"x two pixels before the end", 6, 6, {make_chip(0, 0, 0, 10, 0, 4, 3)}},
        {"upper rows run out of pixels", 6, 6, {make_chip(0, 2, 1, 5, 0, 2, 3)}},
        {"w over several rows", 6, 6, {make_chip(0, 0, 0, 1, 0, 10, 3)}},
        {"reaching below the part", 6, 6, {make_chip(0, 1, 1, 0, 2, 3, 4)}},
        {"rows wholly below the part, then a visible chip", 6, 6,
         {make_chip(0, 0, 0, 0, 3, 2, 2), make_chip(2, 4, 4, 0, 0, 1, 1)}},
        {"large transparent margin, growing left and up", 4, 4,
         {make_chip(0, -50, -60, 0, 0, 100, 100)}},
        {"margin and wrap on a tall part", 5, 5, {make_chip(2, -3, 2, 7, 1, 40, 9)}},
        {"growing left, up, then right, down", 4, 4,
         {make_chip(2, -7, -9, 0, 0, 3, 5), make_chip(0, 10, 12, 0, 0, 4, 3)}},
        {"overlapping, blended", 5, 5,
         {make_chip(0, 0, 0, 0, 0, 4, 3), make_chip(2, 1, 1, 0, 0, 5, 5),
          make_chip(1, 2, 2, 0, 0, 3, 3)}},
        {"far x and far y add nothing", 3, 3,
         {make_chip(0, 1, 1, far, 0, 3, 2), make_chip(0, 0, 0, 0, far, 3, 2),
          make_chip(1, 2, 2, 0, 0, 1, 1)}},
        {"empty frame grown from nothing", 0, 0,
         {make_chip(2, -4, -2, 2, 3, 7, 7), make_chip(0, 3, -6, 9, 0, 30, 20)}},
        {"fully transparent part pasted over a visible one", 5, 5,
         {make_chip(0, 0, 0, 0, 0, 4, 3), make_chip(3, -1, -2, 0, 0, 40, 30)}},
        // Nothing visible: the frame is its extent, which every rectangle
        // grows, as declared.
        {"0 x 1 cut onto a 0 x 0 frame", 0, 0, {make_chip(0, 0, 0, 0, 0, 0, 1)}},
        {"0 x 5 cut left of the frame", 2, 5, {make_chip(0, -5, 0, 1, 1, 0, 5)}},
        {"0 x 0 cut up and left", 6, 4, {make_chip(2, -5, -6, 0, 0, 0, 0)}},
        {"empty cuts past every edge", 3, 3,
         {make_chip(0, 7, 1, 0, 0, 0, 4), make_chip(1, -2, 9, 0, 0, 5, 0),
          make_chip(2, 1, -4, 2, 2, 0, 0)}},
        {"cut wholly past its part, below and right", 2, 2, {make_chip(0, 4, 3, 0, 3, 3, 2)}},
        {"fully transparent part reaching far out", 3, 3, {make_chip(3, -20, -20, 0, 0, 50, 50)}},
        {"empty cut beside a visible chip", 2, 5,
         {make_chip(0, -5, 0, 0, 0, 0, 5), make_chip(2, 1, 1, 0, 0, 1, 1)}},
    };
    // Pasted whole, a row at a time, and in bands of a few rows; straight
    // from the part and copied out of it; with blend_rect's shortcut for
    // transparent destinations and without.
    for (bool shortcuts : {true, false}) {
        set_direct_chip_paste(shortcuts);
        set_transparent_shortcut(shortcuts);
        for (size_t band_bytes : {paste_band_bytes, size_t(1), size_t(40)})
            for (const case_t& c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", bands of " + std::to_string(band_bytes) +
                             (shortcuts ? "" : ", no shortcuts"));
                image want = reference_frame(c.width, c.height, c.chips);
                image got = written_form(clipped_canvas(c.width, c.height, c.chips, band_bytes));
                EXPECT_EQ(any_visible(got), any_visible(want));
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.height, want.height);
                EXPECT_EQ(got.stride, want.stride);
                if (!any_visible(want)) {
                    // The reference canvas's own origin: where the whole
                    // frame lies.
                    EXPECT_EQ(got.x, want.x);
                    EXPECT_EQ(got.y, want.y);
                }
                ASSERT_EQ(got.size, want.size);
                EXPECT_EQ(std::memcmp(got.pixels, want.pixels, want.size), 0);
            }
    }
    set_direct_chip_paste(true);
    set_transparent_shortcut(true);
}

TEST(PasteChipOnto, CanvasGrowsOnlyForPartPixels) {
    // 16384 x 16384 from a 4 x 3 part: the bottom part row's cursor runs
    // through all three rows, so 12 columns and 3 rows hold pixels, at the
    // rectangle's top.
    clipped_cut cut = clip_cut(4, 3, 0, 0, 16384, 16384, -5, -7);
    EXPECT_EQ(cut.width, 12u);
    EXPECT_EQ(cut.height, 3u);
    EXPECT_EQ(cut.first_row, 0u);
    EXPECT_EQ(cut.dest_x, -5);
    EXPECT_EQ(cut.dest_y, -7);

    frame_canvas canvas = new_frame_canvas(4, 4);
    EXPECT_EQ(paste_chip_onto(canvas, parts()[0], make_chip(0, -5, -7, 0, 0, 16384, 16384)),
              paste_outcome::pasted);
    const image& held = canvas.pixels;
    EXPECT_EQ(held.width, 12u);   // the 12 columns from -5 on
    EXPECT_EQ(held.height, 11u);  // rows -7 to 3
    EXPECT_EQ(held.x, -5);
    EXPECT_EQ(held.y, -7);
    EXPECT_EQ(held.stride, 48u);
    // The frame itself takes the whole rectangle.
    EXPECT_EQ(canvas.extent.x, -5);
    EXPECT_EQ(canvas.extent.y, -7);
    EXPECT_EQ(canvas.extent.width, 16384);
    EXPECT_EQ(canvas.extent.height, 16384);

    // A frame whose pasted pixels are all transparent is shown whole, at its
    // extent; it holds the frame and the clipped piece only, 4 x 2 (the
    // part's rows laid end to end) at (-20, -20).
    frame_canvas transparent = clipped_canvas(3, 3, {make_chip(3, -20, -20, 0, 0, 50, 50)});
    EXPECT_EQ(transparent.pixels.width, 23u);   // columns -20 to 2
    EXPECT_EQ(transparent.pixels.height, 23u);  // rows -20 to 2
    const frame_shown shown = shown_part(transparent);
    EXPECT_FALSE(shown.visible);
    EXPECT_EQ(shown.x, -20);
    EXPECT_EQ(shown.y, -20);
    EXPECT_EQ(shown.width, 50);   // columns -20 to 29
    EXPECT_EQ(shown.height, 50);  // rows -20 to 29
}

TEST(PasteChipOnto, RefusalsFollowTheDeclaredRectangleAndTheClippedGrowth) {
    struct case_t {
        const char* what;
        spm_chip chip;
        paste_outcome outcome;
        int64_t extent_width, extent_height;  // of the 2 x 2 frame afterwards
    } cases[] = {
        {"declared rectangle over 2^28 pixels, though one pixel would be cut",
         make_chip(1, 0, 0, 0, 0, 16385, 16384), paste_outcome::rectangle_too_large, 2, 2},
        {"declared rectangle of no width but over 2^28 rows",
         make_chip(1, 0, 0, 0, 0, 0, (1u << 28) + 1), paste_outcome::rectangle_too_large, 2, 2},
        {"clipped piece still too far right", make_chip(1, 2147483647, 0, 0, 0, 1, 1),
         paste_outcome::canvas_too_large, 2, 2},
        {"clipped piece still too far up", make_chip(1, 0, -2147483647 - 1, 0, 0, 3, 3),
         paste_outcome::canvas_too_large, 2, 2},
        // The whole rectangle grows the frame past 2^28 columns, but it
        // holds no part pixel: pasted, and the pixels stay.
        {"nothing to cut, far away", make_chip(0, 1 << 28, 0, 12, 2, 16384, 1),
         paste_outcome::pasted, (int64_t(1) << 28) + 16384, 2},
        {"an empty cut at the far corner", make_chip(0, 2147483647, -2147483647 - 1, 0, 0, 0, 0),
         paste_outcome::pasted, 2147483647, int64_t(2147483647) + 3},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        frame_canvas canvas = new_frame_canvas(2, 2);
        const uint8_t* buffer = canvas.pixels.pixels;
        EXPECT_EQ(paste_chip_onto(canvas, parts()[c.chip.part_index()], c.chip), c.outcome);
        EXPECT_EQ(canvas.extent.width, c.extent_width);
        EXPECT_EQ(canvas.extent.height, c.extent_height);
        const image& held = canvas.pixels;
        EXPECT_EQ(held.pixels, buffer);
        EXPECT_EQ(held.width, 2u);
        EXPECT_EQ(held.height, 2u);
        EXPECT_EQ(held.x, 0);
        EXPECT_EQ(held.y, 0);
        EXPECT_FALSE(any_visible(held));
    }
}

// The extent and pixels plan_chip foresees are the ones paste_chip_onto
// leaves, chip after chip: frame assembly sizes its memory by them before
// composing.
TEST(PasteChipOnto, PlanForeseesTheCanvasEveryPasteLeaves) {
    const std::vector<spm_chip> chips = {
        make_chip(0, -5, -7, 0, 0, 16384, 16384),  // wraps: 12 x 3 at the top
        make_chip(2, 9, 2, 1, 1, 2, 3),            // inside
        make_chip(1, 30, -40, 0, 0, 1, 1),         // right and up
        make_chip(3, -60, 50, 0, 0, 2, 2),         // transparent, still grows
        make_chip(0, 0, 0, 3, 2, 5, 1),            // past the part's last column
        make_chip(1, 2147483647, 0, 0, 0, 1, 1),   // refused: too far right
        make_chip(0, 1 << 28, 0, 12, 2, 16384, 1),  // no part pixel
        make_chip(2, -70, 60, 0, 0, 0, 3),         // empty
    };
    frame_canvas canvas = new_frame_canvas(6, 4);
    for (const spm_chip& chip : chips) {
        SCOPED_TRACE(chip.dest_x());
        const image& part = parts()[chip.part_index()];
        const chip_plan plan = plan_chip(canvas.extent, held_box(canvas.pixels), part, chip);
        EXPECT_EQ(paste_chip_onto(canvas, part, chip), plan.outcome);
        const canvas_extent held = held_box(canvas.pixels);
        EXPECT_EQ(held.x, plan.held.x);
        EXPECT_EQ(held.y, plan.held.y);
        EXPECT_EQ(held.width, plan.held.width);
        EXPECT_EQ(held.height, plan.held.height);
        EXPECT_EQ(canvas.extent.x, plan.extent.x);
        EXPECT_EQ(canvas.extent.y, plan.extent.y);
        EXPECT_EQ(canvas.extent.width, plan.extent.width);
        EXPECT_EQ(canvas.extent.height, plan.extent.height);
    }
    EXPECT_EQ(canvas.pixels.width, 91u);    // columns -60 to 30
    EXPECT_EQ(canvas.pixels.height, 92u);   // rows -40 to 51
    EXPECT_EQ(canvas.extent.x, -70);
    EXPECT_EQ(canvas.extent.y, -40);
    EXPECT_EQ(canvas.extent.width, 70 + (int64_t(1) << 28) + 16384);
    EXPECT_EQ(canvas.extent.height, 40 + 16384 - 7);  // rows -40 to 16376 (the first chip)
}

}  // namespace
