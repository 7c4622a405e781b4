// paste_chip_onto: a chip's rectangle clipped to the part pixels it can
// hold gives the same trimmed frame as cutting and pasting it whole.
#include "common/paste_grow.h"
#include "partweld/chip_paste.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// Assembling the unclipped way: the whole rectangle cut, grown onto, pasted.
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

image clipped_frame(uint32_t width, uint32_t height, const std::vector<spm_chip>& chips,
                    size_t band_bytes = paste_band_bytes) {
    image canvas(width, height, 4);
    for (const spm_chip& chip : chips)
        EXPECT_EQ(paste_chip_onto(canvas, parts()[chip.part_index()], chip, band_bytes),
                  paste_outcome::pasted);
    canvas.trim();
    return canvas;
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
    };
    // Pasted whole, a row at a time, and in bands of a few rows.
    for (size_t band_bytes : {paste_band_bytes, size_t(1), size_t(40)})
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", bands of " + std::to_string(band_bytes));
            image want = reference_frame(c.width, c.height, c.chips);
            ASSERT_TRUE(any_visible(want)) << "the case must keep a visible pixel";
            image got = clipped_frame(c.width, c.height, c.chips, band_bytes);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_EQ(got.stride, want.stride);
            ASSERT_EQ(got.size, want.size);
            EXPECT_EQ(std::memcmp(got.pixels, want.pixels, want.size), 0);
        }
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

    image canvas(4, 4, 4);
    EXPECT_EQ(paste_chip_onto(canvas, parts()[0], make_chip(0, -5, -7, 0, 0, 16384, 16384)),
              paste_outcome::pasted);
    EXPECT_EQ(canvas.width, 12u);   // the 12 columns from -5 on
    EXPECT_EQ(canvas.height, 11u);  // rows -7 to 3
    EXPECT_EQ(canvas.x, -5);
    EXPECT_EQ(canvas.y, -7);
    EXPECT_EQ(canvas.stride, 48u);

    // A frame whose pasted pixels are all transparent keeps its untrimmed
    // canvas, which covers the frame and the clipped piece only.
    image transparent = clipped_frame(3, 3, {make_chip(3, -20, -20, 0, 0, 50, 50)});
    EXPECT_FALSE(any_visible(transparent));
    // The piece is 4 x 2 (the part's rows laid end to end) at (-20, -20).
    EXPECT_EQ(transparent.width, 23u);   // columns -20 to 2
    EXPECT_EQ(transparent.height, 23u);  // rows -20 to 2
}

TEST(PasteChipOnto, RefusalsFollowTheDeclaredRectangleAndTheClippedGrowth) {
    struct case_t {
        const char* what;
        spm_chip chip;
        paste_outcome outcome;
    } cases[] = {
        {"declared rectangle over 2^28 pixels, though one pixel would be cut",
         make_chip(1, 0, 0, 0, 0, 16385, 16384), paste_outcome::rectangle_too_large},
        {"clipped piece still too far right", make_chip(1, 2147483647, 0, 0, 0, 1, 1),
         paste_outcome::canvas_too_large},
        {"clipped piece still too far up", make_chip(1, 0, -2147483647 - 1, 0, 0, 3, 3),
         paste_outcome::canvas_too_large},
        // The whole rectangle would grow the canvas past 2^28 columns, but
        // it holds no part pixel: pasted, and the canvas stays.
        {"nothing to cut, far away", make_chip(0, 1 << 28, 0, 12, 2, 16384, 1),
         paste_outcome::pasted},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        image canvas(2, 2, 4);
        const uint8_t* buffer = canvas.pixels;
        EXPECT_EQ(paste_chip_onto(canvas, parts()[c.chip.part_index()], c.chip), c.outcome);
        EXPECT_EQ(canvas.pixels, buffer);
        EXPECT_EQ(canvas.width, 2u);
        EXPECT_EQ(canvas.height, 2u);
        EXPECT_EQ(canvas.x, 0);
        EXPECT_EQ(canvas.y, 0);
        EXPECT_FALSE(any_visible(canvas));
    }
}

// The canvas plan_chip foresees is the one paste_chip_onto leaves, chip
// after chip: frame assembly sizes its memory by it before composing.
TEST(PasteChipOnto, PlanForeseesTheCanvasEveryPasteLeaves) {
    const std::vector<spm_chip> chips = {
        make_chip(0, -5, -7, 0, 0, 16384, 16384),  // wraps: 12 x 3 at the top
        make_chip(2, 9, 2, 1, 1, 2, 3),            // inside
        make_chip(1, 30, -40, 0, 0, 1, 1),         // right and up
        make_chip(3, -60, 50, 0, 0, 2, 2),         // transparent, still grows
        make_chip(0, 0, 0, 3, 2, 5, 1),            // past the part's last column
        make_chip(1, 2147483647, 0, 0, 0, 1, 1),   // refused: too far right
        make_chip(0, 1 << 28, 0, 12, 2, 16384, 1),  // no part pixel
    };
    image canvas(6, 4, 4);
    for (const spm_chip& chip : chips) {
        SCOPED_TRACE(chip.dest_x());
        const image& part = parts()[chip.part_index()];
        const chip_plan plan = plan_chip(canvas.width, canvas.height, canvas.x, canvas.y, part, chip);
        const uint32_t width = canvas.width, height = canvas.height;
        const int32_t x = canvas.x, y = canvas.y;
        EXPECT_EQ(paste_chip_onto(canvas, part, chip), plan.outcome);
        if (plan.outcome == paste_outcome::pasted && plan.cut.width > 0) {
            EXPECT_EQ(canvas.width, plan.grown_width);
            EXPECT_EQ(canvas.height, plan.grown_height);
            EXPECT_EQ(canvas.x, plan.grown_x);
            EXPECT_EQ(canvas.y, plan.grown_y);
        } else {
            EXPECT_EQ(canvas.width, width);
            EXPECT_EQ(canvas.height, height);
            EXPECT_EQ(canvas.x, x);
            EXPECT_EQ(canvas.y, y);
        }
    }
    EXPECT_EQ(canvas.width, 91u);    // columns -60 to 30
    EXPECT_EQ(canvas.height, 92u);   // rows -40 to 51
}

}  // namespace
