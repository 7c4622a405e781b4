// to_32bpp: every depth to 4 bytes per pixel with packed rows.
#include "common/image.h"
#include "common/image_widen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using pixel_bytes = std::vector<uint8_t>;

// The 4-byte pixels of a widened record, memory row by memory row.
pixel_bytes all_pixels(const image& img) {
    // Widened rows need no padding, so the stride is exactly width * 4 and the whole buffer can be
    // compared with a flat list.
    EXPECT_EQ(img.bytes_per_pixel, 4u);
    EXPECT_EQ(img.stride, img.width * 4);
    EXPECT_EQ(img.size, img.width * 4 * img.height);
    return pixel_bytes(img.pixels, img.pixels + img.size);
}

// A record whose row padding holds 0xEE, which must never show up.
image record_with(uint32_t w, uint32_t h, uint32_t bpp, const pixel_bytes& packed) {
    image img(w, h, bpp);
    // Fills everything first; the row copies then cover only the pixels. At 3 pixels of 3 bytes, 9
    // bytes are overwritten and 3 of each 12-byte row stay 0xEE.
    std::memset(img.pixels, 0xEE, img.size);
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(img.pixels + r * img.stride, &packed[r * w * bpp], w * bpp);
    // Set so the test can tell what survives widening: the position is kept, the name is cleared.
    img.name = "delta.png";
    img.x = -5;
    img.y = 9;
    return img;
}

TEST(To32bpp, WidensEveryDepth) {
    struct widen_case {
        const char* what;
        uint32_t w, h, bpp;
        pixel_bytes packed;
        uint32_t palette_count;
        pixel_bytes want;
    };
    const widen_case cases[] = {
        {"3 bytes, padded rows, become opaque", 3, 2, 3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 0,
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
        {"4 bytes keep their alpha", 2, 1, 4, {1, 2, 3, 0, 4, 5, 6, 77}, 0,
         {1, 2, 3, 0, 4, 5, 6, 77}},
        {"1 byte through the palette", 3, 1, 1, {0, 2, 1}, 3,
         {10, 11, 12, 255, 30, 31, 32, 255, 20, 21, 22, 255}},
        {"1 byte as grey without a palette", 2, 1, 1, {0, 200}, 0, {0, 0, 0, 255, 200, 200, 200, 255}},
        {"2 bytes as grey and alpha", 1, 2, 2, {90, 7, 100, 255}, 0, {90, 90, 90, 7, 100, 100, 100, 255}},
    };
    for (const widen_case& c : cases) {
        SCOPED_TRACE(c.what);
        image img = record_with(c.w, c.h, c.bpp, c.packed);
        img.palette_count = c.palette_count;
        // Entry 2 becomes 30, 31, 32. The table is filled even when palette_count is 0, so grey 0
        // coming out as 0, 0, 0 and not 10, 11, 12 shows that the count decides.
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) img.palette[i][k] = uint8_t(10 * (i + 1) + k);
        // Kept for comparing addresses only; it must not be read after to_32bpp has replaced the
        // buffer.
        const uint8_t* old_buffer = img.pixels;
        to_32bpp(img);
        EXPECT_NE(img.pixels, old_buffer);  // a copy even for 4-byte sources
        EXPECT_EQ(all_pixels(img), c.want);
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        EXPECT_EQ(img.x, -5);
        EXPECT_EQ(img.y, 9);
        EXPECT_EQ(img.palette_count, 0u);
        EXPECT_EQ(img.palette[0][0], 0);
        EXPECT_TRUE(img.name.empty());
    }
}

TEST(To32bpp, RecordWithoutPixelsEndsWithNoBuffer) {
    // Covers 0 x 2 and 3 x 0. Both start with a non-null 0-byte buffer and must end with null,
    // though the depth still becomes 4.
    for (uint32_t w : {0u, 3u}) {
        image img(w, w == 0 ? 2 : 0, 3);
        to_32bpp(img);
        EXPECT_EQ(img.size, 0u);
        EXPECT_EQ(img.pixels, nullptr);
        EXPECT_EQ(img.bytes_per_pixel, 4u);
    }
}

}  // namespace
