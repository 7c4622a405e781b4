// write_bmp: the file layout, the colour table rules, each option, and that
// the caller's buffer is never changed or read past its size.
#include "common/bmp/bmp_writer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/codec_registry.h"
#include "common/little_endian.h"
#include "support/test_helpers.h"

namespace {

// Header fields, the file's length checked first.
uint32_t u32_at(const bytes& b, size_t offset) { return load_u32le(&b.at(offset + 3) - 3); }
uint32_t u16_at(const bytes& b, size_t offset) { return b.at(offset) | uint32_t(b.at(offset + 1)) << 8; }

bytes tail_from(const bytes& b, size_t offset) { return bytes(b.begin() + long(offset), b.end()); }

bytes counting_bytes(size_t n, uint8_t first = 1) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}

// Writes into a fresh temp dir and returns the file's bytes.
bytes write_and_read(const bytes& pixels, uint32_t width, uint32_t height, uint32_t bpp,
                     uint32_t flags, uint32_t palette_count = 0,
                     const uint8_t* palette = nullptr) {
    scoped_temp_dir dir;
    write_bmp("out.bmp", pixels.data(), uint32_t(pixels.size()), width, height, bpp,
              palette_count, palette, flags);
    return read_file_bytes("out.bmp");
}

TEST(WriteBmp, PlainTwentyFourBitFileKeepsTheBufferAsItIs) {
    // 3 x 2 at 3 bytes: stride 12, the padding bytes go out unchanged too.
    bytes pixels = counting_bytes(24);
    bytes file = write_and_read(pixels, 3, 2, 3, 0);
    ASSERT_EQ(file.size(), 78u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32_at(file, 2), 78u);
    EXPECT_EQ(u32_at(file, 6), 0u);  // both reserved fields
    EXPECT_EQ(u32_at(file, 10), 54u);
    EXPECT_EQ(u32_at(file, 14), 40u);
    EXPECT_EQ(u32_at(file, 18), 3u);
    EXPECT_EQ(u32_at(file, 22), 2u);
    EXPECT_EQ(u16_at(file, 26), 1u);
    EXPECT_EQ(u16_at(file, 28), 24u);
    for (size_t offset = 30; offset < 54; offset += 4) EXPECT_EQ(u32_at(file, offset), 0u) << offset;
    EXPECT_EQ(tail_from(file, 54), pixels);
}

TEST(WriteBmp, ColourTableForOneBytePixels) {
    bytes pixels = counting_bytes(16, 0);
    std::vector<uint8_t> palette(256 * 4);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(0xFF - i);

    struct table_case {
        const char* what;
        uint32_t palette_count;
        const uint8_t* palette;
        size_t table_bytes;
        bool from_palette;  // else the grey ramp
    };
    const table_case cases[] = {
        {"no count, no palette: grey ramp", 0, nullptr, 1024, false},
        {"no count with a palette: still the ramp", 0, palette.data(), 1024, false},
        {"16 entries copied", 16, palette.data(), 64, true},
        {"a count without a palette: the ramp's first entries", 16, nullptr, 64, false},
        {"more than 256 entries: clamped to the table", 300, palette.data(), 1024, true},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The palette vector holds exactly 256 entries: a clamp that failed
        // would read past it (caught under AddressSanitizer).
        bytes file = write_and_read(pixels, 4, 4, 1, 0, c.palette_count, c.palette);
        ASSERT_EQ(file.size(), 54 + c.table_bytes + 16);
        EXPECT_EQ(u32_at(file, 2), 54 + c.table_bytes + 16);
        EXPECT_EQ(u32_at(file, 10), 54 + c.table_bytes);
        EXPECT_EQ(u16_at(file, 28), 8u);
        EXPECT_EQ(u32_at(file, 46), 0u);  // colours used
        for (size_t i = 0; i < c.table_bytes / 4; ++i) {
            const uint8_t* entry = file.data() + 54 + 4 * i;
            if (c.from_palette) {
                ASSERT_EQ(std::memcmp(entry, palette.data() + 4 * i, 4), 0) << "entry " << i;
            } else {
                ASSERT_EQ(bytes(entry, entry + 4), (bytes{uint8_t(i), uint8_t(i), uint8_t(i), 0}))
                    << "entry " << i;
            }
        }
        EXPECT_EQ(tail_from(file, 54 + c.table_bytes), pixels);
    }
}

TEST(WriteBmp, SwapRedBlueWorksOnACopy) {
    // 2 x 1 at 4 bytes.
    bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    const bytes original = pixels;
    bytes file = write_and_read(pixels, 2, 1, 4, BMP_SWAP_RED_BLUE);
    EXPECT_EQ(tail_from(file, 54), (bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    EXPECT_EQ(pixels, original);

    // 3-byte pixels swap too; the padding is copied as it is.
    bytes rgb = {1, 2, 3, 4, 5, 6, 9, 9};
    file = write_and_read(rgb, 2, 1, 3, BMP_SWAP_RED_BLUE);
    EXPECT_EQ(tail_from(file, 54), (bytes{3, 2, 1, 6, 5, 4, 9, 9}));

    // Below 3 bytes per pixel the bit is ignored: the buffer goes out as is.
    bytes indices = {1, 2, 3, 0};
    EXPECT_EQ(write_and_read(indices, 3, 1, 1, BMP_SWAP_RED_BLUE),
              write_and_read(indices, 3, 1, 1, 0));
    bytes two_byte = {1, 2, 3, 4};
    EXPECT_EQ(tail_from(write_and_read(two_byte, 2, 1, 2, BMP_SWAP_RED_BLUE), 54), two_byte);
}

TEST(WriteBmp, FlipRowsPutsTheBuffersFirstRowLast) {
    // 1 x 3 at 3 bytes: rows of 4 bytes, padding included.
    bytes pixels = {1, 1, 1, 0xA, 2, 2, 2, 0xB, 3, 3, 3, 0xC};
    bytes file = write_and_read(pixels, 1, 3, 3, BMP_FLIP_ROWS);
    EXPECT_EQ(u32_at(file, 22), 3u);  // height stays positive
    EXPECT_EQ(tail_from(file, 54), (bytes{3, 3, 3, 0xC, 2, 2, 2, 0xB, 1, 1, 1, 0xA}));
}

TEST(WriteBmp, PackedRowsArePaddedWithZeros) {
    // Exactly 9 source bytes: reading a tenth would be caught under ASan.
    bytes pixels = counting_bytes(9);
    bytes file = write_and_read(pixels, 3, 1, 3, BMP_PACKED_ROWS);
    ASSERT_EQ(file.size(), 66u);
    EXPECT_EQ(u32_at(file, 2), 66u);
    EXPECT_EQ(tail_from(file, 54), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));

    // Two packed rows of 5 bytes land on 8-byte rows, flipped as well.
    bytes two_rows = counting_bytes(10);
    file = write_and_read(two_rows, 5, 2, 1, BMP_PACKED_ROWS | BMP_FLIP_ROWS);
    EXPECT_EQ(tail_from(file, 54 + 1024), (bytes{6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(WriteBmp, ReverseBytes) {
    bytes four = {1, 2, 3, 4};
    EXPECT_EQ(tail_from(write_and_read(four, 1, 1, 4, BMP_REVERSE_BYTES), 54), (bytes{4, 3, 2, 1}));

    // One-byte pixels: only the colour-table entries turn round.
    bytes indices = {7, 8, 9, 0};
    bytes file = write_and_read(indices, 3, 1, 1, BMP_REVERSE_BYTES);
    ASSERT_EQ(file.size(), 54u + 1024 + 4);
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t* entry = file.data() + 54 + 4 * i;
        ASSERT_EQ(bytes(entry, entry + 4), (bytes{0, uint8_t(i), uint8_t(i), uint8_t(i)})) << i;
    }
    EXPECT_EQ(tail_from(file, 54 + 1024), indices);

    // 2- and 3-byte pixels reverse their own bytes; padding is never touched.
    bytes two = {1, 2, 3, 4, 5, 6, 0xEE, 0xFF};
    EXPECT_EQ(tail_from(write_and_read(two, 3, 1, 2, BMP_REVERSE_BYTES), 54),
              (bytes{2, 1, 4, 3, 6, 5, 0xEE, 0xFF}));
    bytes three = {1, 2, 3, 0xEE};
    EXPECT_EQ(tail_from(write_and_read(three, 1, 1, 3, BMP_REVERSE_BYTES), 54),
              (bytes{3, 2, 1, 0xEE}));
    // Reversal comes before the red-blue swap, which undoes it for 3 bytes.
    EXPECT_EQ(tail_from(write_and_read(three, 1, 1, 3, BMP_REVERSE_BYTES | BMP_SWAP_RED_BLUE), 54),
              three);
    EXPECT_EQ(tail_from(write_and_read(four, 1, 1, 4, BMP_REVERSE_BYTES | BMP_SWAP_RED_BLUE), 54),
              (bytes{2, 3, 4, 1}));
}

TEST(WriteBmp, ConvertedCopyReadsNoFurtherThanTheCallersSize) {
    // The dimensions promise 2 rows of 8 bytes, the buffer holds 10 bytes:
    // the copy takes what there is and leaves the rest zero.
    bytes pixels = counting_bytes(10);
    bytes file = write_and_read(pixels, 2, 2, 4, BMP_SWAP_RED_BLUE);
    EXPECT_EQ(u32_at(file, 2), 54u + 16);
    EXPECT_EQ(tail_from(file, 54), (bytes{3, 2, 1, 4, 7, 6, 5, 8, 0, 10, 9, 0, 0, 0, 0, 0}));
}

TEST(WriteBmp, UnwritablePathEndsWithTheOpenMessage) {
    scoped_temp_dir dir;
    bytes pixels(4);
    run_result r = capture_fatal([&] {
        write_bmp("missing/out.bmp", pixels.data(), 4, 1, 1, 3, 0, nullptr, 0);
    });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "Could not open missing/out.bmp (No such file or directory)\n");
    EXPECT_FALSE(file_exists("missing"));
}

TEST(WriteBmp, IsTheRegisteredBitmapWriter) {
    EXPECT_EQ(codec_registry::instance().find_writer("bitmap"), &write_bmp);
}

}  // namespace
