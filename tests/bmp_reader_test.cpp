// The BMP reader on small files built field by field, read from memory: the
// plain forms and their options, the decoded forms (sub-byte indices, RLE,
// bit fields), short files, size limits and refusals; and through read_bmp
// on files: a missing one, and write_bmp files read back.
#include "common/bmp/bmp_reader.h"
#include "common/image_widen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bmp/bmp_bitfields.h"
#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "support/bmp_test_files.h"
#include "support/test_helpers.h"

namespace {

// Wraps the test path used for in-memory files: build_bmp lays out the bytes and read_bmp_bytes
// reads them under the name "x.bmp", which is why the refusal texts expected below start with
// "x.bmp: ". Passing with_palette = false reads without a palette destination.
bmp_read_result read_fixture(const bmp_fixture& fixture, uint32_t flags = 0,
                             bool with_palette = true) {
    return read_bmp_bytes(build_bmp(fixture), "x.bmp", flags, with_palette);
}

// Palette of n entries, entry i = (i, 2i, 3i, 4i) (low byte of each).
bytes numbered_palette(uint32_t n) {
    bytes palette;
    for (uint32_t i = 0; i < n; ++i) {
        // The casts wrap modulo 256, so entry 200 is (200, 144, 88, 32): 400 - 256, 600 - 512 and
        // 800 - 768. The palette expansion test relies on these wrapped values.
        palette.insert(palette.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), uint8_t(4 * i)});
    }
    return palette;
}

// Copies whole rows from the last to the first, keeping the bytes inside each row in order. rows
// must be a multiple of stride long, or the leading remainder is dropped, and stride must not be
// 0, or the loop would not end.
bytes reversed_rows(const bytes& rows, size_t stride) {
    bytes out;
    // start marks the end of the row to copy. Testing it against stride before subtracting keeps
    // the unsigned value from wrapping below zero.
    for (size_t start = rows.size(); start >= stride; start -= stride) {
        out.insert(out.end(), rows.begin() + long(start - stride), rows.begin() + long(start));
    }
    return out;
}

// A negative height in a BMP header means the rows are stored top row first. Each picture is read
// in both orders and must give the same buffer, so callers need not know which order the file
// used.
TEST(ReadBmp, TopDownFilesGiveTheBottomUpBuffer) {
    struct form_case {
        const char* what;
        bmp_fixture fixture;  // bottom-up
        // Bytes per row as stored, padding included, because that is the unit reversed_rows has to
        // move. The 3-pixel 24-bit row has 9 colour bytes and takes 12.
        size_t file_stride;
    };
    bmp_fixture rgb;
    rgb.width = 3;
    rgb.height = 2;
    rgb.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    bmp_fixture nibbles;
    nibbles.width = 3;
    nibbles.height = 3;
    nibbles.bits = 4;
    nibbles.palette = numbered_palette(16);
    // Two indices per byte, high nibble first: 0x12, 0x30 holds 1, 2, 3 and a spare nibble, then
    // two bytes pad the row to 4.
    nibbles.pixels = {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0, 0x78, 0x90, 0, 0};
    bmp_fixture fields;
    fields.width = 1;
    fields.height = 2;
    fields.bits = 16;
    fields.compression = 3;
    fields.masks_after_header = {0xF800, 0x07E0, 0x001F};
    // Pixels are little-endian 16-bit words: the first row is 0x001F, full blue, and the second
    // 0xF800, full red. The rows differ, so a missing flip would show.
    fields.pixels = {0x1F, 0x00, 0, 0, 0x00, 0xF8, 0, 0};
    const form_case cases[] = {
        {"24-bit rows", rgb, 12},
        {"4-bit indices", nibbles, 4},
        {"bit fields", fields, 4},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.what);
        bmp_read_result bottom_up = read_fixture(c.fixture);
        bmp_fixture flipped = c.fixture;
        // Both changes are needed together: negating the height alone would describe the picture
        // upside down, and reversing the rows undoes that.
        flipped.height = -c.fixture.height;
        flipped.pixels = reversed_rows(c.fixture.pixels, c.file_stride);
        bmp_read_result top_down = read_fixture(flipped);
        ASSERT_EQ(bottom_up.status, 0) << bottom_up.err;
        ASSERT_EQ(top_down.status, 0) << top_down.err;
        // The sign is consumed by the reader; the caller gets the plain row count.
        EXPECT_EQ(top_down.height, uint32_t(c.fixture.height));
        EXPECT_EQ(top_down.pixels, bottom_up.pixels);
    }
    // And the bottom-up reading of the plain form is the file's rows.
    EXPECT_EQ(read_fixture(rgb).pixels, rgb.pixels);
}

TEST(ReadBmp, ColourTableEntriesAndCount) {
    struct count_case {
        uint32_t colours_used;
        uint32_t entries_in_file;
        uint32_t expected_count;
    };
    // Each row gives the count in the header, the entries really stored and the count the reader
    // must report. With 300, the 44 entries past the table must be skipped without shifting the
    // pixels, which the pixel comparison below checks.
    const count_case cases[] = {
        {0, 256, 256},   // 0 means the full table
        {16, 16, 16},    // the rest of the caller's store is left alone
        {300, 300, 256}, // more than the table holds: clamped
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.colours_used);
        bmp_fixture f;
        f.width = 2;
        f.bits = 8;
        f.colours_used = c.colours_used;
        f.palette = numbered_palette(c.entries_in_file);
        // Indices 3 and 15 lie inside the smallest table tried, 16 entries. An index at or past
        // the count would make the reader refuse the file instead.
        f.pixels = {3, 15, 0, 0};
        bmp_read_result r = read_fixture(f);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.bytes_per_pixel, 1u);
        EXPECT_EQ(r.pixels, f.pixels);
        EXPECT_EQ(r.palette_count, c.expected_count);
        EXPECT_EQ(bytes(r.palette, r.palette + 4 * c.expected_count),
                  numbered_palette(c.expected_count));
        // The store is expected to hold 0xAB wherever the reader has not written. With 16 colours
        // that covers everything from byte 64 on, so a reader that zeroed or filled the whole
        // table would fail here.
        for (size_t i = 4 * c.expected_count; i < sizeof r.palette; ++i) {
            ASSERT_EQ(r.palette[i], 0xAB) << "store byte " << i;
        }

        // Without a palette destination neither the store nor the count is written.
        bmp_read_result bare = read_fixture(f, 0, false);
        EXPECT_EQ(bare.palette_count, palette_count_sentinel);
        EXPECT_EQ(bare.pixels, f.pixels);
    }
}

// Expansion replaces each index by the first three bytes of its palette entry and drops the
// fourth. Rows come out packed, unlike the other forms, whose rows are padded to 4 bytes: 3 pixels
// give a stride of 9, not 12.
TEST(ReadBmp, ExpandPaletteGivesPackedColourRows) {
    bmp_fixture f;
    f.width = 3;
    f.bits = 8;
    f.palette = numbered_palette(256);
    f.pixels = {1, 2, 200, 0};
    bmp_read_result r = read_fixture(f, BMP_EXPAND_PALETTE);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.bytes_per_pixel, 3u);
    EXPECT_EQ(r.stride, 9u);
    EXPECT_EQ(r.size, 9u);
    EXPECT_EQ(r.pixels, (bytes{1, 2, 3, 2, 4, 6, 200, 144, 88}));
    // A palette destination was passed, yet it must stay untouched: the colours are already in the
    // pixels, so there is no table to hand back.
    EXPECT_EQ(r.palette_count, palette_count_sentinel);
    EXPECT_EQ(r.palette[0], 0xAB);

    // Indices decoded from sub-byte pixels expand the same way.
    bmp_fixture one_bit;
    one_bit.width = 3;
    one_bit.height = 2;
    one_bit.bits = 1;
    one_bit.palette = {10, 20, 30, 0, 40, 50, 60, 0};
    // Read from the highest bit, 0xA0 gives indices 1, 0, 1 and 0x40 gives 0, 1, 0. Entry 0 is
    // (10, 20, 30) and entry 1 is (40, 50, 60), so the two rows expand to mirrored patterns.
    one_bit.pixels = {0xA0, 0, 0, 0, 0x40, 0, 0, 0};
    r = read_fixture(one_bit, BMP_EXPAND_PALETTE);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.stride, 9u);
    EXPECT_EQ(r.pixels, (bytes{40, 50, 60, 10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60, 10, 20, 30}));
}

// Each depth is tried twice: with its own flag alone, which must refuse it, and with the other
// three flags set, which must not. Together these catch a flag tied to the wrong depth.
TEST(ReadBmp, RejectOptionsRefuseTheirDepthOnly) {
    const struct {
        uint16_t bits;
        uint32_t flag;
    } cases[] = {{8, BMP_REJECT_8BIT}, {16, BMP_REJECT_16BIT}, {24, BMP_REJECT_24BIT}, {32, BMP_REJECT_32BIT}};
    const uint32_t all = BMP_REJECT_8BIT | BMP_REJECT_16BIT | BMP_REJECT_24BIT | BMP_REJECT_32BIT;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        bmp_fixture f;
        f.bits = c.bits;
        f.pixels = bytes(4, 0);
        bmp_read_result refused = read_fixture(f, c.flag);
        EXPECT_EQ(refused.status, -1);
        // This refusal has its own wording, with a capital and no "unsupported bitmap" part,
        // unlike the one for forms that cannot be decoded.
        EXPECT_EQ(refused.err, "x.bmp: Unsupported color depth (" + std::to_string(c.bits) + "-bit)\n");
        EXPECT_FALSE(refused.has_pixels);
        bmp_read_result read = read_fixture(f, all & ~c.flag);
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.bytes_per_pixel, c.bits / 8u);
    }
}

// The second pass over each byte boundary matters here: at 2 bits, 0xC6 is 11 00 01 10, giving 3,
// 0, 1, 2, and the fifth pixel comes from the top of 0xC0. Spare low bits must not turn into extra
// pixels.
TEST(ReadBmp, SubByteIndicesWidenToOneBytePerPixel) {
    // Five pixels a row (odd width), two rows; the leftmost pixel sits in
    // the highest bits.
    const struct {
        uint16_t bits;
        bytes rows;  // file rows, 4 bytes each
        bytes expected;
    } cases[] = {
        {1, {0xB0, 0, 0, 0, 0x48, 0, 0, 0}, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}},
        {2, {0xC6, 0xC0, 0, 0, 0x1B, 0x40, 0, 0}, {3, 0, 1, 2, 3, 0, 0, 0, 0, 1, 2, 3, 1, 0, 0, 0}},
        {4, {0x12, 0x34, 0x50, 0, 0xFE, 0xDC, 0xB0, 0}, {1, 2, 3, 4, 5, 0, 0, 0, 15, 14, 13, 12, 11, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        bmp_fixture f;
        f.width = 5;
        f.height = 2;
        f.bits = c.bits;
        f.pixels = c.rows;
        f.palette = numbered_palette(1u << c.bits);
        bmp_read_result r = read_fixture(f);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.bytes_per_pixel, 1u);
        // The stride is that of the widened rows, 5 one-byte pixels rounded up to 8, and not the 4
        // bytes each row takes in the file.
        EXPECT_EQ(r.stride, 8u);
        EXPECT_EQ(r.size, 16u);
        EXPECT_EQ(r.pixels, c.expected);
        EXPECT_EQ(r.palette_count, 1u << c.bits);  // colours used 0: the full table for the depth
    }
}

TEST(ReadBmp, RunLengthEncodedPixels) {
    // Expected rows are written out with their padding. Pixels the stream skips or does not reach
    // are 0, so a delta or an early end of line leaves zeros behind.
    struct rle_case {
        const char* what;
        uint32_t compression;
        int32_t width, height;
        bytes stream;
        bytes expected;  // bottom-up rows, stride = width rounded up to 4
    };
    // After the literal, the position is column 3 of row 1. The delta keeps that column and moves
    // to row 2, so the single 9 lands in the last pixel of that row and the three before it stay
    // 0.
    const bytes rle8_stream = {
        0x03, 0x07, 0x00, 0x00,                    // row 0: run of three 7s, end of line
        0x00, 0x03, 0x01, 0x02, 0x03, 0x00,        // row 1: literal 1 2 3, padded to even
        0x00, 0x02, 0x00, 0x01,                    // delta: one row up, same column
        0x01, 0x09, 0x00, 0x01,                    // row 2, column 3: 9; end of bitmap
        0x04, 0x04,                                // after the end: ignored
    };
    // The top-down case decodes the same stream, but its first coded row is the top one and so
    // ends up last in the buffer. In the odd RLE4 literal, five nibbles fill three bytes and a
    // fourth pads to an even count; the run 0x01, 0x70 after it shows that the pad was skipped.
    const rle_case cases[] = {
        {"RLE8 runs, literal, delta", 1, 4, 3, rle8_stream, {7, 7, 7, 0, 1, 2, 3, 0, 0, 0, 0, 9}},
        {"RLE8 top-down", 1, 4, -3, rle8_stream, {0, 0, 0, 9, 1, 2, 3, 0, 7, 7, 7, 0}},
        {"RLE8 stream cut short", 1, 4, 2, {0x02, 0x05, 0x00}, {5, 5, 0, 0, 0, 0, 0, 0}},
        {"RLE4 runs alternate nibbles", 2, 4, 2,
         {0x04, 0xAB, 0x00, 0x00, 0x00, 0x03, 0x12, 0x30, 0x00, 0x01},
         {10, 11, 10, 11, 1, 2, 3, 0}},
        {"RLE4 odd literal padded", 2, 6, 1, {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x01, 0x70},
         {1, 2, 3, 4, 5, 7, 0, 0}},
    };
    for (const rle_case& c : cases) {
        SCOPED_TRACE(c.what);
        bmp_fixture f;
        f.width = c.width;
        f.height = c.height;
        // RLE8 carries one index per byte and RLE4 one per nibble, so the bit count has to agree
        // with the compression; a mismatch is refused, as a later test checks.
        f.bits = c.compression == 1 ? 8 : 4;
        f.compression = c.compression;
        f.palette = numbered_palette(c.compression == 1 ? 256 : 16);
        f.pixels = c.stream;
        bmp_read_result r = read_fixture(f);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.bytes_per_pixel, 1u);
        EXPECT_EQ(r.pixels, c.expected);
    }
}

TEST(ReadBmp, BitFieldsWidenEachChannelExactly) {
    // The expected value is value * 255 / (2^bits - 1), rounded to nearest: 16 of 5 bits is 4080 /
    // 31 = 131.6, so 132, and 2 of 10 bits is 0.4985, so 0. A field of 0 bits gives 0. The 32-bit
    // samples need a product with 255 that does not fit in 32 bits.
    const struct {
        uint32_t value, bits;
        uint8_t expected;
    } samples[] = {
        {0, 0, 0},     {1, 1, 255},   {1, 2, 85},     {2, 2, 170},    {1, 3, 36},
        {3, 3, 109},   {7, 3, 255},   {8, 4, 136},    {16, 5, 132},   {31, 5, 255},
        {32, 6, 130},  {64, 7, 129},  {200, 8, 200},  {3, 10, 1},     {2, 10, 0},
        {512, 10, 128}, {1023, 10, 255}, {0x80000000u, 32, 128}, {0xFFFFFFFFu, 32, 255},
    };
    for (const auto& s : samples) {
        EXPECT_EQ(int(widen_field(s.value, s.bits)), int(s.expected)) << s.value << " of " << s.bits << " bits";
    }

    struct layout_case {
        const char* what;
        uint16_t bits;
        uint32_t compression;
        uint32_t header_size;
        // Masks are listed red, green, blue, then alpha where there is one. They sit either inside
        // a larger header or directly after a 40-byte one, and the cases cover both places.
        std::vector<uint32_t> header_masks, masks_after;
        bytes pixel;  // one pixel, padded to 4 bytes
        uint32_t expected_bpp;
        bytes expected;
    };
    // In the first case the word is 0xF810: red 31 gives 255, green 0 gives 0 and blue 16 gives
    // 132, stored blue first. In the 5-5-5 case the word 0x9234 has its unused top bit set, and
    // the bytes must come through unchanged. Without an alpha mask, the 99 in the fourth byte is
    // dropped and a zero padding byte stands there.
    const layout_case cases[] = {
        {"5-6-5", 16, 3, 40, {}, {0xF800, 0x07E0, 0x001F}, {0x10, 0xF8, 0, 0}, 3, {132, 0, 255, 0}},
        {"5-5-5 masks stay as stored", 16, 3, 40, {}, {0x7C00, 0x03E0, 0x001F}, {0x34, 0x92, 0, 0}, 2,
         {0x34, 0x92, 0, 0}},
        {"4-4-4-4 with alpha in a 56-byte header", 16, 3, 56, {0x0F00, 0x00F0, 0x000F, 0xF000}, {},
         {0x48, 0x1F, 0, 0}, 4, {136, 68, 255, 17}},
        {"alpha bit fields after a 40-byte header", 32, 6, 40, {},
         {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, {1, 2, 3, 4}, 4, {3, 2, 1, 4}},
        {"blue-green-red without alpha mask: 3 bytes", 32, 3, 40, {}, {0xFF0000, 0xFF00, 0xFF},
         {1, 2, 3, 99}, 3, {1, 2, 3, 0}},
        {"absent channel is 0", 16, 3, 40, {}, {0xFF00, 0x00FF, 0}, {0x12, 0x34, 0, 0}, 3,
         {0, 0x12, 0x34, 0}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.what);
        bmp_fixture f;
        f.bits = c.bits;
        f.compression = c.compression;
        f.header_size = c.header_size;
        f.header_masks = c.header_masks;
        f.masks_after_header = c.masks_after;
        f.pixels = c.pixel;
        bmp_read_result r = read_fixture(f);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.bytes_per_pixel, c.expected_bpp);
        // One pixel of 2, 3 or 4 bytes rounds up to the same 4-byte row, so the stride says
        // nothing about the depth; bytes_per_pixel has to be checked separately.
        EXPECT_EQ(r.stride, 4u);
        EXPECT_EQ(r.pixels, c.expected);
    }
}

TEST(ReadBmp, ShortFilesReadAsZeroFilled) {
    // Pixels cut short: 2 x 2 at 24 bits needs 16 bytes, the file has 11.
    bmp_fixture rgb;
    rgb.width = 2;
    rgb.height = 2;
    // The first row takes 8 bytes, 6 of colour and 2 of padding, which leaves 3 bytes for the
    // second row: its first pixel is present and its second must read as zero.
    rgb.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9};
    bmp_read_result r = read_fixture(rgb);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.pixels, (bytes{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0}));

    // Colour table cut short: the entries the file lacks are zero.
    bmp_fixture indexed;
    indexed.bits = 8;
    indexed.palette = numbered_palette(2);
    indexed.pixel_offset = 54 + 1024;  // where a full table would end
    bytes file = build_bmp(indexed);
    // Cut after building, so the header still promises pixels at byte 1078 of a 62-byte file. The
    // table loses 254 entries and the pixel data is missing altogether, yet the count stays 256
    // and the missing pixels read as index 0.
    file.resize(54 + 8);  // the file ends after two entries
    r = read_bmp_bytes(file, "x.bmp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.palette_count, 256u);
    EXPECT_EQ(bytes(r.palette, r.palette + 8), numbered_palette(2));
    EXPECT_EQ(bytes(r.palette + 8, r.palette + 1024), bytes(1016, 0));
    EXPECT_EQ(r.pixels, bytes(4, 0));
}

TEST(ReadBmp, SizesThatCannotBeFilledOrDoNotFitAreRefused) {
    struct size_case {
        const char* what;
        int32_t width, height;
        uint16_t bits;
        uint32_t compression;
        uint32_t flags;
        const char* reason;  // nullptr: decodes (zero-filled)
    };
    // The limits are separate: 60000 x 60000 is 3.6 billion bytes and fits 32 bits, so it fails on
    // the file's size, while 65536 x 65536 is exactly 2^32, one more than fits. At 40000 x 40000
    // one byte per pixel would fit, but the three expanded bytes make 4.8 billion, so the check
    // must use the output size.
    const size_case cases[] = {
        {"a tiny file claiming 60000 x 60000", 60000, 60000, 8, 0, 0,
         "60000x60000 pixels from a file of 54 bytes"},
        {"4 GiB of 8-bit pixels", 65536, 65536, 8, 0, 0, "65536x65536 8-bit pixels do not fit a 32-bit size"},
        {"expanded 1-bit pixels past 4 GiB", 40000, 40000, 1, 0, BMP_EXPAND_PALETTE,
         "40000x40000 1-bit pixels do not fit a 32-bit size"},
        {"RLE beyond its growth", 20000, 20000, 8, 1, 0, "20000x20000 pixels from a file of 54 bytes"},
        {"a truncated picture of ordinary size", 1000, 1000, 24, 0, 0, nullptr},
        {"a blank RLE picture of ordinary size", 4000, 4000, 8, 1, 0, nullptr},
        // No pixels at all: nothing to fill, and no walk over a billion empty rows.
        {"no columns, a billion rows", 0, 1 << 30, 1, 0, BMP_EXPAND_PALETTE, nullptr},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.what);
        bmp_fixture f;
        f.width = c.width;
        f.height = c.height;
        f.bits = c.bits;
        f.compression = c.compression;
        // Headers only: every pixel is missing (an empty RLE stream ends at
        // once), and without a colour table index 0 is a zero entry.
        f.pixel_offset = 54;
        bmp_read_result r = read_fixture(f, c.flags);
        if (c.reason == nullptr) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.width, uint32_t(c.width));
            EXPECT_EQ(r.size, r.stride * uint32_t(c.height));
            // Covers the row padding as well as the pixels. For the picture without columns the
            // buffer is empty and this holds trivially; the size check above it is what counts
            // there.
            EXPECT_TRUE(std::all_of(r.pixels.begin(), r.pixels.end(), [](uint8_t b) { return b == 0; }));
        } else {
            EXPECT_EQ(r.status, -1);
            EXPECT_EQ(r.err, std::string("x.bmp: unsupported bitmap (") + c.reason + ")\n");
            EXPECT_FALSE(r.has_pixels);
        }
    }
}

TEST(ReadBmp, FormsWithoutAnExactDecodingAreRefused) {
    struct refusal_case {
        const char* what;
        bmp_fixture fixture;
        const char* reason;
    };
    // Builds a one-pixel-row fixture with 4 zero bytes of data, so that the depth, compression or
    // masks are what causes a refusal. Cases about other fields start from it and change those.
    auto with = [](uint16_t bits, uint32_t compression, std::vector<uint32_t> masks = {}) {
        bmp_fixture f;
        f.bits = bits;
        f.compression = compression;
        f.masks_after_header = std::move(masks);
        f.pixels = bytes(4, 0);
        return f;
    };
    bmp_fixture small_header = with(24, 0);
    small_header.header_size = 8;
    bmp_fixture negative_width = with(24, 0);
    negative_width.width = -1;
    bmp_fixture os2_v2 = with(24, 4);
    // The header size decides what compression 4 means: with 64 bytes it is RLE24, while the JPEG
    // case below uses the same number with the default header. The reader has to tell them apart
    // to name the right reason.
    os2_v2.header_size = 64;
    bmp_fixture bad_index = with(8, 0);
    bad_index.colours_used = 2;
    bad_index.palette = numbered_palette(2);
    // A table of 2 entries allows indices 0 and 1, so 2 is the first one out of range.
    bad_index.pixels = {2, 0, 0, 0};
    bmp_fixture rle_past_row = with(8, 1);
    rle_past_row.width = 4;
    // A run of five in a row of four. It must be refused, not cut off at the edge or carried on
    // into the next row.
    rle_past_row.pixels = {0x05, 0x01};
    bmp_fixture literal_past_row = with(4, 2);
    literal_past_row.width = 4;
    literal_past_row.pixels = {0x00, 0x05, 0x12, 0x34, 0x50, 0x00};
    bmp_fixture delta_out = with(8, 1);
    delta_out.width = 4;
    // The delta moves 5 columns right and 0 rows up in a row of 4, so the position itself is
    // outside the picture before any pixel is written.
    delta_out.pixels = {0x00, 0x02, 0x05, 0x00};
    bmp_fixture below_last_row = with(8, 1);
    // The end-of-line code leaves the picture's single row, and the run after it has no row to go
    // to.
    below_last_row.pixels = {0x00, 0x00, 0x01, 0x01};
    const refusal_case cases[] = {
        {"header size", small_header, "header size 8"},
        {"no bit count", with(0, 0), "0-bit pixels"},
        {"bit count unknown", with(12, 0), "12-bit pixels"},
        {"64-bit pixels", with(64, 0), "64-bit pixels"},
        {"JPEG", with(0, 4), "embedded JPEG image"},
        {"PNG", with(0, 5), "embedded PNG image"},
        {"RLE24", os2_v2, "RLE24 compression"},
        {"unknown compression", with(24, 7), "compression 7"},
        {"RLE8 at 4 bits", with(4, 1), "RLE8 compression with 4-bit pixels"},
        {"bit fields at 8 bits", with(8, 3, {0xE0, 0x1C, 0x03}), "bit fields with 8-bit pixels"},
        {"mask in pieces", with(16, 3, {0xF00F, 0x0F00, 0x00F0}), "bit field mask 0x0000F00F is not one run of bits"},
        {"mask past the pixel", with(16, 3, {0xF0000, 0x0F00, 0x00F0}),
         "bit field mask 0x000F0000 outside 16-bit pixels"},
        {"no colour masks", with(32, 3, {0, 0, 0}), "bit fields without colour masks"},
        {"negative width", negative_width, "negative width"},
        {"index without a colour", bad_index, "palette index 2 beyond a 2-entry palette"},
        {"RLE run past the row", rle_past_row, "RLE run past the end of a row"},
        {"RLE literal past the row", literal_past_row, "RLE run past the end of a row"},
        {"RLE delta out of the picture", delta_out, "RLE delta past the image"},
        {"RLE pixels below the last row", below_last_row, "RLE data below the last row"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        bmp_read_result r = read_fixture(c.fixture);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, std::string("x.bmp: unsupported bitmap (") + c.reason + ")\n");
        // Some of these faults, such as a bad index or an overlong run, are found in the pixel
        // data itself. Even then the caller must not be handed a partly decoded buffer.
        EXPECT_FALSE(r.has_pixels);
    }
}

TEST(ReadBmp, MissingFileEndsWithTheOpenMessage) {
    scoped_temp_dir dir;
    bmp_read_result r = read_bmp_file("absent.bmp");
    EXPECT_EQ(r.status, -1);
    // The open failure is reported in its own form, with the system's error text, and not as an
    // unsupported bitmap.
    EXPECT_EQ(r.err, "Could not open absent.bmp (No such file or directory)\n");
}

// Widths 1 to 5 meet every amount of row padding: at 3 bytes a pixel, widths 1 to 4 need 1, 2, 3
// and 0 bytes. Heights 1 and 3 add a single row and several, so swapped rows would be noticed.
TEST(ReadBmp, WriteBmpFilesReadBackByteForByte) {
    bytes palette = numbered_palette(256);
    for (uint32_t bpp = 1; bpp <= 4; ++bpp) {
        for (uint32_t width = 1; width <= 5; ++width) {
            for (uint32_t height = 1; height <= 3; height += 2) {
                SCOPED_TRACE(std::to_string(bpp) + " bytes, " + std::to_string(width) + "x" +
                             std::to_string(height));
                uint32_t stride = (width * bpp + 3) & ~3u;
                bytes pixels(stride * height);
                // The pattern fills the padding too, so the comparison covers those bytes. As 37
                // is odd and the largest buffer is 60 bytes, no value repeats within a buffer, and
                // a shifted or swapped byte changes the result.
                for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + bpp);
                scoped_temp_dir dir;
                // One-byte pixels are passed with a full 256-entry table because the pattern can
                // produce any index; a shorter table could make the reader refuse the file.
                write_bmp("rt.bmp", pixels.data(), uint32_t(pixels.size()), width, height, bpp,
                          bpp == 1 ? 256 : 0, bpp == 1 ? palette.data() : nullptr, 0);
                bmp_read_result r = read_bmp_file("rt.bmp");
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.width, width);
                EXPECT_EQ(r.height, height);
                EXPECT_EQ(r.bytes_per_pixel, bpp);
                EXPECT_EQ(r.stride, stride);
                EXPECT_EQ(r.size, pixels.size());
                EXPECT_EQ(r.pixels, pixels);
                if (bpp == 1) {
                    EXPECT_EQ(r.palette_count, 256u);
                    EXPECT_EQ(bytes(r.palette, r.palette + 1024), palette);
                }
            }
        }
    }
}

TEST(ReadBmp, IsTheRegisteredBitmapReader) {
    // Compares function addresses, so the name "bitmap" must lead to read_bmp itself; a wrapper
    // around it would fail.
    EXPECT_EQ(codec_registry::instance().find_reader("bitmap"), &read_bmp);
}

}  // namespace
