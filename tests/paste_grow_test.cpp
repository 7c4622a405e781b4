// paste_grow: compositing in place, and growing the canvas (and moving its
// origin) when the source lies outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/image.h"
#include "common/paste_grow.h"
#include "support/test_helpers.h"

namespace {

struct canvas {
    uint8_t* pixels = nullptr;
    uint32_t size = 0, width = 0, height = 0, bpp = 4;
    int32_t x = 0, y = 0;
    ~canvas() { delete[] pixels; }
    void paste(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t sbpp,
               int32_t src_x, int32_t src_y) {
        paste_grow(pixels, size, width, height, bpp, x, y, src.data(), sw, sh, sbpp, src_x,
                   src_y);
    }
    // Pixel at column c, row r counted from the top.
    std::vector<uint8_t> at(uint32_t c, uint32_t r) const {
        const uint8_t* p = pixels + size_t(height - 1 - r) * stride_for(width, bpp) + c * bpp;
        return std::vector<uint8_t>(p, p + bpp);
    }
};

// A w x h buffer whose every pixel is {tag, column, row from top, alpha}.
std::vector<uint8_t> tagged(uint32_t w, uint32_t h, uint8_t tag, uint8_t alpha) {
    std::vector<uint8_t> buffer(size_t(stride_for(w, 4)) * h);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            uint8_t* p = &buffer[size_t(h - 1 - r) * stride_for(w, 4) + c * 4];
            p[0] = tag;
            p[1] = uint8_t(c);
            p[2] = uint8_t(r);
            p[3] = alpha;
        }
    return buffer;
}

void start_with(canvas& cv, uint32_t w, uint32_t h, uint8_t tag) {
    std::vector<uint8_t> content = tagged(w, h, tag, 255);
    cv.width = w;
    cv.height = h;
    cv.size = uint32_t(content.size());
    cv.pixels = new uint8_t[cv.size];
    std::memcpy(cv.pixels, content.data(), cv.size);
}

// Every pixel of the canvas is the old content's, the source's or zero,
// according to where each was placed (columns and rows from the new top-left).
void expect_layout(const canvas& cv, uint32_t old_c, uint32_t old_r, uint32_t old_w,
                   uint32_t old_h, uint32_t src_c, uint32_t src_r, uint32_t sw, uint32_t sh) {
    for (uint32_t r = 0; r < cv.height; ++r)
        for (uint32_t c = 0; c < cv.width; ++c) {
            std::vector<uint8_t> want{0, 0, 0, 0};
            if (c >= old_c && c < old_c + old_w && r >= old_r && r < old_r + old_h)
                want = {1, uint8_t(c - old_c), uint8_t(r - old_r), 255};
            if (c >= src_c && c < src_c + sw && r >= src_r && r < src_r + sh)
                want = {2, uint8_t(c - src_c), uint8_t(r - src_r), 255};
            EXPECT_EQ(cv.at(c, r), want) << "column " << c << ", row " << r;
        }
}

TEST(PasteGrow, GrowsAndMovesTheOrigin) {
    struct growth_case {
        uint32_t canvas_w, canvas_h;  // origin (0, 0); 0 x 0 is an empty canvas
        uint32_t sw, sh;
        int32_t src_x, src_y;
        uint32_t new_w, new_h;
        int32_t new_x, new_y;
        uint32_t old_c, old_r;  // where the old content lands
    };
    const growth_case cases[] = {
        {4, 4, 2, 2, -1, -3, 5, 7, -1, -3, 1, 3},
        {4, 4, 2, 2, 3, 3, 5, 5, 0, 0, 0, 0},
        {0, 0, 3, 2, 4, 1, 7, 3, 0, 0, 0, 0},
        // A source of no width or height grows the canvas all the same.
        {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
        {2, 5, 0, 5, -5, 0, 7, 5, -5, 0, 5, 0},
        {6, 4, 0, 0, -5, -6, 11, 10, -5, -6, 5, 6},
        {3, 3, 4, 0, 1, 7, 5, 7, 0, 0, 0, 0},
    };
    for (const growth_case& g : cases) {
        SCOPED_TRACE(testing::Message() << g.sw << "x" << g.sh << " at " << g.src_x << ", "
                                        << g.src_y << " onto " << g.canvas_w << "x" << g.canvas_h);
        canvas cv;
        if (g.canvas_w != 0) start_with(cv, g.canvas_w, g.canvas_h, 1);
        cv.paste(tagged(g.sw, g.sh, 2, 255), g.sw, g.sh, 4, g.src_x, g.src_y);
        EXPECT_EQ(cv.width, g.new_w);
        EXPECT_EQ(cv.height, g.new_h);
        EXPECT_EQ(cv.x, g.new_x);
        EXPECT_EQ(cv.y, g.new_y);
        EXPECT_EQ(cv.size, stride_for(g.new_w, 4) * g.new_h);
        expect_layout(cv, g.old_c, g.old_r, g.canvas_w, g.canvas_h, uint32_t(g.src_x - g.new_x),
                      uint32_t(g.src_y - g.new_y), g.sw, g.sh);
    }
}

TEST(PasteGrow, SourceThatFitsIsCompositedInPlace) {
    canvas cv;
    start_with(cv, 4, 4, 1);
    cv.x = 10;
    cv.y = 20;
    const uint8_t* buffer = cv.pixels;
    cv.paste(tagged(2, 2, 2, 255), 2, 2, 4, 11, 22);
    EXPECT_EQ(cv.pixels, buffer);
    EXPECT_EQ(cv.size, 64u);
    EXPECT_EQ(cv.x, 10);
    EXPECT_EQ(cv.y, 20);
    expect_layout(cv, 0, 0, 4, 4, 1, 2, 2, 2);
}

// Growth goes through the blend: old 4-byte pixels come over exactly except
// the fully transparent ones, which become all zero; 3-byte ones exactly.
TEST(PasteGrow, GrowingKeepsOldPixelsExceptFullyTransparentOnes) {
    canvas cv;
    cv.width = 3;
    cv.height = 1;
    cv.size = 12;
    cv.pixels = new uint8_t[12]{10, 20, 30, 0, 40, 50, 60, 1, 70, 80, 90, 255};
    std::vector<uint8_t> src{1, 2, 3, 255};
    cv.paste(src, 1, 1, 4, 3, 0);
    ASSERT_EQ(cv.width, 4u);
    EXPECT_EQ(std::vector<uint8_t>(cv.pixels, cv.pixels + 16),
              (std::vector<uint8_t>{0, 0, 0, 0, 40, 50, 60, 1, 70, 80, 90, 255, 1, 2, 3, 255}));

    canvas rgb;
    rgb.bpp = 3;
    rgb.width = 1;
    rgb.height = 1;
    rgb.size = 4;
    rgb.pixels = new uint8_t[4]{7, 8, 9, 0};
    std::vector<uint8_t> src3{1, 2, 3, 0};
    rgb.paste(src3, 1, 1, 3, 0, -1);
    ASSERT_EQ(rgb.height, 2u);
    EXPECT_EQ(std::vector<uint8_t>(rgb.pixels, rgb.pixels + 8),
              (std::vector<uint8_t>{7, 8, 9, 0, 1, 2, 3, 0}));
}

// extent_taking is paste_grow's growth without pixels: rectangle after
// rectangle, empty ones and ones far outside included, both leave the same
// origin and size.
TEST(PasteGrow, ExtentTakingGrowsAsPasteGrowDoes) {
    struct rectangle {
        uint32_t w, h;
        int32_t x, y;
    };
    const rectangle rectangles[] = {{2, 2, 1, 1}, {0, 3, -4, 0},  {5, 0, 2, 9},  {0, 0, -2, -7},
                                    {1, 1, 3, 3}, {0, 0, 20, 30}, {3, 4, -9, 2}, {7, 1, 0, -1}};
    canvas cv;
    start_with(cv, 3, 2, 1);
    canvas_extent extent{0, 0, 3, 2};
    for (const rectangle& r : rectangles) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " at " << r.x << ", " << r.y);
        cv.paste(tagged(r.w, r.h, 2, 255), r.w, r.h, 4, r.x, r.y);
        extent = extent_taking(extent, r.w, r.h, r.x, r.y);
        EXPECT_EQ(extent.x, cv.x);
        EXPECT_EQ(extent.y, cv.y);
        EXPECT_EQ(extent.width, int64_t(cv.width));
        EXPECT_EQ(extent.height, int64_t(cv.height));
    }
    EXPECT_EQ(extent.width, 29);   // columns -9 to 19
    EXPECT_EQ(extent.height, 37);  // rows -7 to 29
}

// Sizes past 32 bits, or offsets past the signed 32-bit positions, end with
// a message instead of wrapping to a small canvas.
TEST(PasteGrow, CanvasTooLargeForItsFieldsIsRefused) {
    struct huge_case {
        uint32_t sw, sh;
        int32_t src_x, src_y;
        const char* message;
    };
    const huge_case cases[] = {
        {65536, 65536, 0, 0, "paste_grow: a 65536x65536 canvas is too large\n"},
        {1, 1, INT32_MIN, 0, "paste_grow: a 2147483650x1 canvas is too large\n"},
    };
    for (const huge_case& h : cases) {
        canvas cv;
        start_with(cv, 1, 1, 1);
        cv.x = 1;
        std::vector<uint8_t> src(4, 0xFF);
        run_result r = capture_fatal([&] {
            paste_grow(cv.pixels, cv.size, cv.width, cv.height, 4, cv.x, cv.y, src.data(), h.sw,
                       h.sh, 4, h.src_x, h.src_y);
        });
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, h.message);
        EXPECT_EQ(cv.width, 1u);  // the canvas is as it was
        EXPECT_EQ(cv.x, 1);
    }
}

}  // namespace
