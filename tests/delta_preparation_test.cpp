// Keying a delta: widening to packed 4-byte rows and turning exactly opaque
// black transparent.
#include "deltaweld/delta_preparation.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/image.h"

namespace {

std::vector<uint8_t> buffer_of(const image& img) {
    return std::vector<uint8_t>(img.pixels, img.pixels + img.size);
}

TEST(ApplyColourKey, ThreeByteDeltaBecomesOpaqueExceptBlackWithPackedRows) {
    // Width 5 at 3 bytes gives 15-byte rows padded to 16: a walk that did not
    // restart each row at its stride would shift the second row by a byte.
    image delta(5, 2, 3);
    ASSERT_EQ(delta.stride, 16u);
    const uint8_t rows[2][15] = {
        {0, 0, 0, 1, 0, 0, 0, 0, 255, 0, 0, 0, 9, 8, 7},
        {10, 20, 30, 0, 0, 0, 0, 1, 0, 0, 0, 0, 255, 255, 255},
    };
    for (int r = 0; r < 2; ++r) {
        std::memcpy(delta.pixels + r * 16, rows[r], 15);
        delta.pixels[r * 16 + 15] = 0xEE;  // filler, never a pixel
    }
    delta.x = -7;
    delta.y = 9;

    apply_colour_key(delta);

    EXPECT_EQ(delta.bytes_per_pixel, 4u);
    EXPECT_EQ(delta.width, 5u);
    EXPECT_EQ(delta.height, 2u);
    EXPECT_EQ(delta.stride, 20u);
    EXPECT_EQ(delta.size, 40u);
    EXPECT_EQ(delta.x, -7);
    EXPECT_EQ(delta.y, 9);
    const std::vector<uint8_t> expected = {
        0,  0,  0,  0,   /**/ 1, 0, 0, 255, /**/ 0, 0, 255, 255, /**/ 0, 0, 0, 0, /**/ 9,   8,   7,   255,
        10, 20, 30, 255, /**/ 0, 0, 0, 0,   /**/ 0, 1, 0,   255, /**/ 0, 0, 0, 0, /**/ 255, 255, 255, 255,
    };
    EXPECT_EQ(buffer_of(delta), expected);
}

TEST(ApplyColourKey, FourByteDeltaKeepsItsAlphaAndOnlyOpaqueBlackIsKeyed) {
    image delta(4, 1, 4);
    const uint8_t pixels[16] = {
        0, 0, 0, 255,  // the key: becomes transparent
        0, 0, 0, 254,  // black that is not fully opaque stays as it is
        0, 0, 1, 255,  // not black
        0, 0, 0, 0,    // already transparent
    };
    std::memcpy(delta.pixels, pixels, sizeof pixels);
    delta.palette_count = 2;
    delta.palette[1][0] = 0x55;
    delta.x = 3;
    delta.y = -4;

    apply_colour_key(delta);

    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 254, 0, 0, 1, 255, 0, 0, 0, 0};
    EXPECT_EQ(buffer_of(delta), expected);
    EXPECT_EQ(delta.bytes_per_pixel, 4u);
    EXPECT_EQ(delta.stride, 16u);
    EXPECT_EQ(delta.x, 3);
    EXPECT_EQ(delta.y, -4);
    // The widening copy is made for 4-byte sources too: it clears the palette.
    EXPECT_EQ(delta.palette_count, 0u);
    EXPECT_EQ(delta.palette[1][0], 0);
}

TEST(ApplyColourKey, EmptyDeltaEndsWithoutBuffer) {
    const uint32_t sizes[][2] = {{0, 3}, {4, 0}, {0, 0}};
    for (const auto& wh : sizes) {
        image delta(wh[0], wh[1], 3);
        delta.x = 11;
        apply_colour_key(delta);
        EXPECT_EQ(delta.pixels, nullptr) << wh[0] << "x" << wh[1];
        EXPECT_EQ(delta.size, 0u);
        EXPECT_EQ(delta.bytes_per_pixel, 4u);
        EXPECT_EQ(delta.stride, wh[0] * 4);
        EXPECT_EQ(delta.width, wh[0]);
        EXPECT_EQ(delta.height, wh[1]);
        EXPECT_EQ(delta.x, 11);
    }
}

}  // namespace
