// image::crop_region (row wrap, CROP_FROM_TOP, rows outside the record) and
// image::trim.
#include "common/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t padding_byte = 0xEE;

// Every pixel's bytes are 16 * memory row + column + 1 (never 0, never the
// padding byte), so each output pixel shows where it was taken from.
image tagged_record(uint32_t w, uint32_t h, uint32_t bpp) {
    // Tags are unique for up to 16 columns: column 16 of row 0 would be 17, the tag of row 1,
    // column 0. Row 14, column 13 would give 238, the padding byte, so records must stay small.
    image img(w, h, bpp);
    // The padding value is filled in first and the pixels written over it, so 0xEE stays only in
    // the bytes after each row's last pixel, where a crop that read straight on would pick it up.
    std::memset(img.pixels, padding_byte, img.size);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            std::memset(img.pixels + r * img.stride + c * bpp, int(16 * r + c + 1), bpp);
    return img;
}

constexpr int none = -1;  // a transparent (zero) output pixel

struct taken {
    int row, column;
};

// Checks that every output pixel came from the listed place (output rows
// from memory row 0 upward, pixels left to right) and that the result is a
// plain sized record.
void expect_crop(const image& out, uint32_t bpp, const std::vector<std::vector<taken>>& rows) {
    // These checks keep the loops below inside out.pixels; a failure leaves only this function,
    // and the caller goes on to its next case.
    ASSERT_EQ(out.height, rows.size());
    ASSERT_EQ(out.width, rows.empty() ? 0 : rows[0].size());
    EXPECT_EQ(out.bytes_per_pixel, bpp);
    EXPECT_EQ(out.stride, stride_for(out.width, bpp));
    EXPECT_TRUE(out.name.empty());
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j) {
            // For a transparent pixel only row is read, so column is a filler 0. {2, 1} asks for
            // 16 * 2 + 1 + 1 = 34 in each byte.
            uint8_t want = rows[i][j].row == none ? 0 : uint8_t(16 * rows[i][j].row + rows[i][j].column + 1);
            for (uint32_t k = 0; k < bpp; ++k)
                EXPECT_EQ(out.pixels[i * out.stride + j * bpp + k], want)
                    << "output row " << i << ", pixel " << j;
        }
}

TEST(CropRegion, TakesRowsWithWrapAndFromTop) {
    struct crop_case {
        const char* what;
        uint32_t w, h, bpp;  // the record
        uint32_t x, y, cw, ch, flags;
        std::vector<std::vector<taken>> rows;
    };
    // Without the flag output row 0 starts at memory row y; with CROP_FROM_TOP it starts at h - y
    // - ch: 3 - 0 - 1 = 2, or 3 - 1 - 3 = -1, which is outside. An x beyond the width runs on into
    // later rows, so x 5 at width 4 is row 1, column 1. The last case is also about overflow:
    // 4000000000 pixels of 4 bytes exceed 32 bits.
    const crop_case cases[] = {
        {"top row from the top", 4, 3, 4, 1, 0, 2, 1, CROP_FROM_TOP, {{{2, 1}, {2, 2}}}},
        {"bottom row from memory row 0", 4, 3, 4, 1, 0, 2, 1, 0, {{{0, 1}, {0, 2}}}},
        {"copy wraps to the next memory row", 4, 3, 4, 3, 0, 3, 1, 0, {{{0, 3}, {1, 0}, {1, 1}}}},
        {"advance by x wraps too", 4, 3, 4, 5, 0, 2, 1, 0, {{{1, 1}, {1, 2}}}},
        {"each output row starts on its own memory row", 4, 3, 4, 3, 0, 2, 2, 0,
         {{{0, 3}, {1, 0}}, {{1, 3}, {2, 0}}}},
        {"from top, two rows", 4, 3, 4, 0, 1, 2, 2, CROP_FROM_TOP, {{{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}}},
        {"padding is never a pixel", 3, 2, 3, 2, 0, 2, 1, 0, {{{0, 2}, {1, 0}}}},
        {"padding is never a pixel, 1 byte", 5, 2, 1, 4, 0, 3, 1, 0, {{{0, 4}, {1, 0}, {1, 1}}}},
        {"wrap past the last memory row is transparent", 4, 3, 4, 3, 2, 3, 1, 0,
         {{{2, 3}, {none, 0}, {none, 0}}}},
        {"rows above the record are transparent", 4, 3, 4, 0, 2, 2, 2, 0,
         {{{2, 0}, {2, 1}}, {{none, 0}, {none, 0}}}},
        {"from top past the top: r0 below 0", 4, 3, 4, 1, 1, 2, 3, CROP_FROM_TOP,
         {{{none, 0}, {none, 0}}, {{0, 1}, {0, 2}}, {{1, 1}, {1, 2}}}},
        {"wholly outside", 4, 3, 4, 0, 100, 1, 1, 0, {{{none, 0}}}},
        {"huge x runs past every row", 4, 3, 4, 4000000000u, 0, 1, 1, 0, {{{none, 0}}}},
    };
    for (const crop_case& c : cases) {
        SCOPED_TRACE(c.what);
        image record = tagged_record(c.w, c.h, c.bpp);
        image out = record.crop_region(c.x, c.y, c.cw, c.ch, c.flags);
        expect_crop(out, c.bpp, c.rows);
    }
}

TEST(CropRegion, RecordWithoutPixelsGivesATransparentResult) {
    // With width 0 there is no row to wrap into, and working out the wrap by dividing by the width
    // would divide by zero; the result must still have its full 2 x 2 size.
    image zero_width(0, 3, 4);
    image out = zero_width.crop_region(0, 0, 2, 2, 0);
    expect_crop(out, 4, {{{none, 0}, {none, 0}}, {{none, 0}, {none, 0}}});
    image empty;
    image out_of_empty = empty.crop_region(0, 0, 0, 0, 0);
    EXPECT_EQ(out_of_empty.size, 0u);
}

// A record of 4-byte pixels with alpha 200 at the listed memory places and 0 elsewhere. The name,
// position and palette are set to non-default values so that a test can tell whether trim()
// cleared them or left them.
image visible_at(uint32_t w, uint32_t h, const std::vector<taken>& visible) {
    image img(w, h, 4);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            uint8_t* p = img.pixels + r * img.stride + c * 4;
            p[0] = uint8_t(16 * r + c + 1);  // colour even where alpha is 0
        }
    for (const taken& t : visible) img.pixels[t.row * img.stride + t.column * 4 + 3] = 200;
    img.name = "frame";
    img.x = 3;
    img.y = -4;
    img.palette_count = 2;
    img.palette[1][0] = 5;
    return img;
}

TEST(Trim, ShrinksToTheVisibleBoundingBox) {
    image one = visible_at(4, 3, {{1, 2}});
    one.trim();
    ASSERT_EQ(one.width, 1u);
    ASSERT_EQ(one.height, 1u);
    EXPECT_EQ(std::vector<uint8_t>(one.pixels, one.pixels + 4),
              (std::vector<uint8_t>{16 * 1 + 2 + 1, 0, 0, 200}));
    EXPECT_TRUE(one.name.empty());
    EXPECT_EQ(one.x, 0);
    EXPECT_EQ(one.y, 0);
    EXPECT_EQ(one.palette_count, 0u);
    EXPECT_EQ(one.palette[1][0], 0);

    // Corners of the box on different rows; the transparent pixel inside it
    // is kept as it was.
    image box = visible_at(6, 5, {{1, 4}, {3, 1}, {2, 2}});
    // {1, 4} sets the first row and last column, {3, 1} the last row and first column: rows 1 to 3
    // and columns 1 to 4, so 4 x 3.
    box.trim();
    ASSERT_EQ(box.width, 4u);
    ASSERT_EQ(box.height, 3u);
    EXPECT_EQ(box.stride, 16u);
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(box.pixels[r * 16 + c * 4], uint8_t(16 * (r + 1) + (c + 1) + 1));
    EXPECT_EQ(box.pixels[0 * 16 + 3 * 4 + 3], 200);  // memory row 1, column 4
    EXPECT_EQ(box.pixels[0 * 16 + 0 * 4 + 3], 0);
}

// A box that is the whole record keeps the buffer itself (no copy is made)
// and still clears what a trim clears.
TEST(Trim, WholeRecordBoxKeepsTheBuffer) {
    image img = visible_at(4, 3, {{0, 0}, {2, 3}});  // {row, column}
    // The copy must own its pixels; sharing the buffer, the memcmp below would compare it with
    // itself.
    image before = img;
    const uint8_t* buffer = img.pixels;
    img.trim();
    EXPECT_EQ(img.pixels, buffer);
    EXPECT_EQ(img.width, 4u);
    EXPECT_EQ(img.height, 3u);
    ASSERT_EQ(img.size, before.size);
    EXPECT_EQ(std::memcmp(img.pixels, before.pixels, img.size), 0);
    EXPECT_TRUE(img.name.empty());
    EXPECT_EQ(img.x, 0);
    EXPECT_EQ(img.y, 0);
    EXPECT_EQ(img.palette_count, 0u);
    EXPECT_EQ(img.palette[1][0], 0);
}

TEST(Trim, AllTransparentRecordIsLeftUnchanged) {
    // Nothing visible means no box, so the fields the other trims clear stay too. Width 0 covers a
    // record with no pixels at all.
    for (uint32_t w : {0u, 1u, 5u}) {
        image img = visible_at(w, 3, {});
        const uint8_t* buffer = img.pixels;
        img.trim();
        EXPECT_EQ(img.pixels, buffer);
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, 3u);
        EXPECT_EQ(img.name, "frame");
        EXPECT_EQ(img.x, 3);
        EXPECT_EQ(img.y, -4);
        EXPECT_EQ(img.palette_count, 2u);
    }
}

TEST(Trim, RecordWithoutAlphaKeepsEveryPixel) {
    image img = tagged_record(3, 2, 3);
    img.name = "part";
    img.x = 1;
    img.y = 2;
    img.palette_count = 1;
    img.palette[0][1] = 9;
    image before = img;
    img.trim();
    ASSERT_EQ(img.width, 3u);
    ASSERT_EQ(img.height, 2u);
    // Compares 3 pixels * 3 bytes = 9 and leaves the row padding out.
    for (uint32_t r = 0; r < 2; ++r)
        EXPECT_EQ(std::memcmp(img.pixels + r * img.stride, before.pixels + r * before.stride, 9), 0);
    EXPECT_TRUE(img.name.empty());
    EXPECT_EQ(img.x, 0);
    EXPECT_EQ(img.y, 0);
    EXPECT_EQ(img.palette_count, 0u);
    EXPECT_EQ(img.palette[0][1], 0);
}

}  // namespace
