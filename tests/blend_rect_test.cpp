// blend_rect: the rule's results on single pixels, whole rectangles against
// the rule written out literally, and clipping at every edge.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/image.h"
#include "common/blend/blend.h"
#include "support/reference_blend.h"

namespace {

using pixels = std::vector<uint8_t>;

size_t buffer_size(uint32_t w, uint32_t h, uint32_t bpp) { return size_t(stride_for(w, bpp)) * h; }

// Random bytes, with alphas drawn so that 0, 255 and values between all
// occur often (the blend's shortcuts and its general path).
pixels random_buffer(uint32_t w, uint32_t h, uint32_t bpp, std::mt19937& rng) {
    pixels buffer(buffer_size(w, h, bpp));
    for (uint8_t& b : buffer) b = uint8_t(rng());
    if (bpp == 4) {
        uint32_t stride = stride_for(w, bpp);
        for (uint32_t r = 0; r < h; ++r) {
            for (uint32_t c = 0; c < w; ++c) {
                uint8_t& alpha = buffer[r * stride + c * 4 + 3];
                switch (rng() % 4) {
                case 0: alpha = 0; break;
                case 1: alpha = 255; break;
                default: break;
                }
            }
        }
    }
    return buffer;
}

struct pixel_case {
    uint8_t src[3];
    uint8_t sa;
    uint8_t dst[3];
    uint8_t da;
    uint8_t result[3];
    uint8_t result_alpha;
};

TEST(BlendRect, FourByteSourceOntoFourByteDestination) {
    const pixel_case cases[] = {
        {{100, 255, 0}, 128, {200, 0, 255}, 255, {149, 128, 127}, 255},
        {{255, 0, 100}, 128, {0, 255, 200}, 128, {170, 84, 132}, 191},
        {{10, 20, 30}, 0, {40, 50, 60}, 77, {40, 50, 60}, 77},
        {{10, 20, 30}, 1, {40, 50, 60}, 0, {10, 20, 30}, 1},
        {{255, 255, 255}, 254, {0, 0, 0}, 255, {254, 254, 254}, 255},
    };
    for (const pixel_case& c : cases) {
        uint8_t src[4] = {c.src[0], c.src[1], c.src[2], c.sa};
        uint8_t dst[4] = {c.dst[0], c.dst[1], c.dst[2], c.da};
        blend_rect(dst, 1, 1, 4, src, 1, 1, 4, 0, 0);
        uint8_t want[4] = {c.result[0], c.result[1], c.result[2], c.result_alpha};
        EXPECT_EQ(pixels(dst, dst + 4), pixels(want, want + 4)) << "sa=" << int(c.sa)
                                                                << " da=" << int(c.da);
    }
}

// A 1x1 3-byte buffer has one padding byte, which must stay as it is.
TEST(BlendRect, FourByteSourceOntoThreeByteDestinationHasNoAlphaToWrite) {
    uint8_t src[4] = {255, 255, 255, 128};
    uint8_t dst[4] = {0, 0, 0, 0x5A};
    blend_rect(dst, 1, 1, 3, src, 1, 1, 4, 0, 0);
    EXPECT_EQ(pixels(dst, dst + 4), (pixels{128, 128, 128, 0x5A}));
}

TEST(BlendRect, ThreeByteSourceCopiesColoursAndKeepsDestinationAlpha) {
    uint8_t src[4] = {1, 2, 3, 0xEE};
    uint8_t dst[4] = {40, 50, 60, 77};
    blend_rect(dst, 1, 1, 4, src, 1, 1, 3, 0, 0);
    EXPECT_EQ(pixels(dst, dst + 4), (pixels{1, 2, 3, 77}));
}

// Whole rectangles of random pixels at every depth pairing, placed inside a
// larger destination, against the literal rule: covers the shortcuts, the
// weight cache along a row and the row placement; bytes outside the
// rectangle (padding included) must stay.
TEST(BlendRect, RectanglesMatchTheLiteralRule) {
    std::mt19937 rng(12345);
    const uint32_t depths[][2] = {{4, 4}, {4, 3}, {3, 4}, {3, 3}};
    for (const auto& depth : depths) {
        uint32_t dbpp = depth[0], sbpp = depth[1];
        pixels dst = random_buffer(23, 17, dbpp, rng);
        pixels src = random_buffer(13, 9, sbpp, rng);
        pixels want = dst;
        reference_blend_rect(want.data(), 23, 17, dbpp, src.data(), 13, 9, sbpp, 5, 3);
        blend_rect(dst.data(), 23, 17, dbpp, src.data(), 13, 9, sbpp, 5, 3);
        EXPECT_EQ(dst, want) << "dbpp=" << dbpp << " sbpp=" << sbpp;
    }
}

// The source placed across each edge, beyond it, and covering the whole
// destination. Buffers are sized exactly, so a byte touched outside either
// one is an address-sanitizer error; the result must equal the literal rule
// with the pixels that fall outside dropped.
TEST(BlendRect, ClipsToTheDestination) {
    struct placement {
        int32_t x, y;
        uint32_t sw, sh;
    };
    const placement placements[] = {
        {-3, 2, 6, 4},     // across the left edge
        {2, -3, 6, 4},     // across the top edge
        {7, 2, 6, 4},      // across the right edge
        {2, 6, 6, 4},      // across the bottom edge
        {-2, -2, 14, 12},  // larger than the destination on every side
        {-6, 0, 6, 4},     // wholly left
        {0, -4, 6, 4},     // wholly above
        {10, 0, 6, 4},     // wholly right
        {0, 8, 6, 4},      // wholly below
        {INT32_MIN, INT32_MIN, 6, 4},
        {INT32_MAX, INT32_MAX, 6, 4},
    };
    std::mt19937 rng(777);
    for (uint32_t dbpp : {3u, 4u}) {
        for (const placement& p : placements) {
            pixels dst = random_buffer(10, 8, dbpp, rng);
            pixels src = random_buffer(p.sw, p.sh, 4, rng);
            pixels want = dst;
            reference_blend_rect(want.data(), 10, 8, dbpp, src.data(), p.sw, p.sh, 4, p.x, p.y);
            blend_rect(dst.data(), 10, 8, dbpp, src.data(), p.sw, p.sh, 4, p.x, p.y);
            EXPECT_EQ(dst, want) << "dbpp=" << dbpp << " at " << p.x << ", " << p.y << " size "
                                 << p.sw << "x" << p.sh;
        }
    }
}

TEST(BlendRect, OneAndTwoBytePixelsAreLeftAlone) {
    const uint32_t depths[][2] = {{1, 4}, {2, 4}, {4, 1}, {4, 2}, {3, 1}, {2, 2}};
    for (const auto& depth : depths) {
        uint32_t dbpp = depth[0], sbpp = depth[1];
        pixels dst(buffer_size(4, 4, dbpp), 0x11);
        pixels src(buffer_size(2, 2, sbpp), 0xFF);
        pixels before = dst;
        blend_rect(dst.data(), 4, 4, dbpp, src.data(), 2, 2, sbpp, 1, 1);
        EXPECT_EQ(dst, before) << "dbpp=" << dbpp << " sbpp=" << sbpp;
    }
}

}  // namespace
