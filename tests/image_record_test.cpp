// The image record: sized construction, deep copies, moves.
#include "common/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "support/test_helpers.h"

namespace {

// Checks how an image record owns its pixel buffer when it is built to a size, copied, assigned
// and moved. sample_record supplies a record with recognisable values, and expect_same_fields
// compares two records by content, so a field lost on the way shows up. Buffer addresses are
// checked apart from that: a copy must have its own, a move must keep the source's. A moved-from
// record must equal a default-built one.
bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

image sample_record() {
    image img(3, 2, 3);
    for (uint32_t i = 0; i < img.size; ++i) img.pixels[i] = uint8_t(i + 1);
    img.name = "parts/arm.png";
    img.x = -7;
    img.y = 12;
    img.palette_count = 1;
    img.palette[0][0] = 9;
    img.palette[255][2] = 42;  // beyond palette_count, still copied
    return img;
}

void expect_same_fields(const image& a, const image& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.bytes_per_pixel, b.bytes_per_pixel);
    EXPECT_EQ(a.stride, b.stride);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.palette_count, b.palette_count);
    // Compares the whole table, not just palette_count entries, so the 42 in entry 255 counts.
    EXPECT_EQ(std::memcmp(a.palette, b.palette, sizeof a.palette), 0);
    // Compares only whether a buffer exists, since copies differ in address. A mismatch must stop
    // here, or memcmp would read through a null pointer.
    ASSERT_EQ(a.pixels == nullptr, b.pixels == nullptr);
    if (a.pixels != nullptr) {
        EXPECT_EQ(std::memcmp(a.pixels, b.pixels, a.size), 0);
    }
}

TEST(ImageRecord, SizedRecordsHavePaddedRowsOfZeros) {
    struct sized_case {
        uint32_t width, height, bpp, stride, size;
    };
    // Rows round up to a multiple of 4: 3 pixels of 3 bytes are 9, so the stride is 12 and two
    // rows take 24.
    const sized_case cases[] = {
        {3, 2, 3, 12, 24}, {1, 1, 3, 4, 4}, {5, 1, 1, 8, 8}, {3, 3, 2, 8, 24},
        {2, 2, 4, 8, 16},  {0, 5, 4, 0, 0},
    };
    for (const sized_case& c : cases) {
        image img(c.width, c.height, c.bpp);
        EXPECT_EQ(img.stride, c.stride) << c.width << "x" << c.height << "x" << c.bpp;
        EXPECT_EQ(img.size, c.size) << c.width << "x" << c.height << "x" << c.bpp;
        ASSERT_NE(img.pixels, nullptr);  // a buffer even of 0 bytes
        EXPECT_TRUE(all_zero(img.pixels, img.size));
        EXPECT_EQ(img.x, 0);
        EXPECT_EQ(img.y, 0);
        EXPECT_TRUE(img.name.empty());
    }
}

// 65536 x 65536 x 4 bytes would wrap to a 0-byte buffer in 32 bits.
TEST(ImageRecord, SizedRecordTooLargeForItsFieldsIsRefused) {
    run_result r = capture_fatal([] { image img(65536, 65536, 4); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "65536x65536 image at 4 bytes per pixel is too large\n");
}

TEST(ImageRecord, CopiesAreDeepAndTakeEveryField) {
    image original = sample_record();
    image copy(original);
    expect_same_fields(copy, original);
    EXPECT_NE(copy.pixels, original.pixels);
    copy.pixels[0] = 0xFF;
    EXPECT_EQ(original.pixels[0], 1);

    // Starts with a 4-byte buffer, too small for the 24 bytes assigned to it, so the buffer has to
    // be replaced.
    image assigned(1, 1, 4);
    assigned = original;
    expect_same_fields(assigned, original);
    EXPECT_NE(assigned.pixels, original.pixels);
}

TEST(ImageRecord, CopyOfAZeroSizedRecordHasNoBuffer) {
    // The sized constructor gives this record a non-null buffer of 0 bytes, yet its copies have
    // none. Code taking a copy must expect null when size is 0.
    image empty_sized(0, 4, 3);
    empty_sized.name = "n";
    image target = sample_record();
    target = empty_sized;
    EXPECT_EQ(target.pixels, nullptr);
    EXPECT_EQ(target.size, 0u);
    EXPECT_EQ(target.height, 4u);
    EXPECT_EQ(target.name, "n");
    image constructed(empty_sized);
    EXPECT_EQ(constructed.pixels, nullptr);
}

TEST(ImageRecord, SelfAssignmentChangesNothing) {
    image img = sample_record();
    // Assignment that released the old buffer before copying would destroy its own source here;
    // the same address afterwards shows the buffer was left alone.
    const uint8_t* buffer = img.pixels;
    image& alias = img;
    img = alias;
    EXPECT_EQ(img.pixels, buffer);
    expect_same_fields(img, sample_record());
}

TEST(ImageRecord, MovesHandOverTheBufferAndLeaveAnEmptyRecord) {
    image source = sample_record();
    const uint8_t* buffer = source.pixels;
    image moved(std::move(source));
    EXPECT_EQ(moved.pixels, buffer);
    expect_same_fields(moved, sample_record());
    expect_same_fields(source, image());

    // The target already owns 16 bytes, which the move must replace with the source's buffer.
    image target(2, 2, 4);
    target = std::move(moved);
    EXPECT_EQ(target.pixels, buffer);
    expect_same_fields(target, sample_record());
    expect_same_fields(moved, image());
}

}  // namespace
