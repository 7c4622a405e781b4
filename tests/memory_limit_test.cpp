// The tools on crafted inputs whose declared sizes are far larger than what
// they hold, run as child processes under a 1 GiB address-space limit: each
// must finish with the right output instead of failing an allocation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/little_endian.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

constexpr uint64_t address_space_limit = uint64_t(1) << 30;

#if defined(PARTSUITE_SANITIZED)
#define SKIP_WHEN_SANITIZED() \
    GTEST_SKIP() << "the sanitizer runtime reserves more address space than the 1 GiB limit"
#elif defined(_WIN32)
#define SKIP_WHEN_SANITIZED() \
    GTEST_SKIP() << "Windows has no address-space limit for a child process"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

// A 4 x 4 opaque RGBA part whose every pixel differs; top-down R, G, B, A.
std::vector<uint8_t> part_rgba() {
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < 16; ++i) rgba.insert(rgba.end(), {uint8_t(10 + i), uint8_t(100 + i), uint8_t(200 + i), 255});
    return rgba;
}

void write_sheet(const std::string& path, std::vector<spm_frame> frames) {
    write_file_bytes(path, build_description(make_description("s.png", {"p.png"}, frames)));
}

TEST(MemoryLimit, HugeCutFromATinyPartTakesOnlyThePartsPixels) {
    SKIP_WHEN_SANITIZED();
    scoped_temp_dir dir;
    write_test_png_rgba("p.png", 4, 4, part_rgba());

    // 16384 x 16384 from (0, 0): the bottom part row wraps through all four
    // rows, so the pixels form a 16 x 4 staircase, as a 16 x 4 cut gives.
    write_sheet("huge.assets", {make_frame(4, 4, {make_chip(0, 0, 0, 0, 0, 16384, 16384)})});
    run_result huge = run_program_limited(tool_path("partweld"), {"huge.assets"},
                                          address_space_limit);
    ASSERT_EQ(huge.status, 0) << huge.err;
    EXPECT_EQ(huge.err, "");
    bytes from_huge = read_file_bytes("merged/s+000.bmp");
    EXPECT_LT(huge.peak_rss_kb, 64 * 1024) << "the cut is bounded by the part, not the rectangle";

    write_sheet("small.assets", {make_frame(4, 4, {make_chip(0, 0, 0, 0, 0, 16, 4)})});
    run_result small = run_program(tool_path("partweld"), {"small.assets"});
    ASSERT_EQ(small.status, 0) << small.err;
    bytes from_small = read_file_bytes("merged/s+000.bmp");
    ASSERT_GE(from_small.size(), 54u);
    EXPECT_EQ(load_u32le(&from_small[18]), 16u);
    EXPECT_EQ(load_u32le(&from_small[22]), 4u);
    EXPECT_EQ(from_huge, from_small);
}

// A 6000 x 6000 cut from a fully transparent part makes a 6000 x 6000
// frame with nothing visible, written whole: 144 MB of zeros that are never
// held in memory.
TEST(MemoryLimit, LargeTransparentFrameIsWrittenWithoutHoldingIt) {
    SKIP_WHEN_SANITIZED();
    scoped_temp_dir dir;
    write_test_png_rgba("p.png", 4, 4, std::vector<uint8_t>(4 * 4 * 4, 0));
    const uint32_t side = 6000;
    write_sheet("clear.assets", {make_frame(4, 4, {make_chip(0, -2, -3, 0, 0, side, side)})});
    run_result r = run_program_limited(tool_path("partweld"), {"clear.assets"},
                                       address_space_limit);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.peak_rss_kb, 64 * 1024) << "the frame's zeros are streamed, not held";

    std::ifstream file("merged/s+000.bmp", std::ios::binary);
    uint8_t header[54];
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(header), sizeof header));
    EXPECT_EQ(load_u32le(header + 2), 54u + side * side * 4);
    EXPECT_EQ(load_u32le(header + 18), side);
    EXPECT_EQ(load_u32le(header + 22), side);
    std::vector<char> block(1 << 20);
    uint64_t total = 0, nonzero = 0;
    while (file.read(block.data(), std::streamsize(block.size())) || file.gcount() > 0) {
        for (std::streamsize i = 0; i < file.gcount(); ++i) nonzero += block[size_t(i)] != 0;
        total += uint64_t(file.gcount());
    }
    EXPECT_EQ(total, uint64_t(side) * side * 4);
    EXPECT_EQ(nonzero, 0u);
}

// 12000 x 12000 x 4 bytes is a 576 MB canvas: one copy fits under the limit,
// two do not, so the trim may neither copy the frame twice nor (since the
// chips span the whole canvas) cut it at all.
TEST(MemoryLimit, ChipsAtOppositeCornersOfALargeFrame) {
    SKIP_WHEN_SANITIZED();
    scoped_temp_dir dir;
    const std::vector<uint8_t> rgba = part_rgba();
    write_test_png_rgba("p.png", 4, 4, rgba);
    const uint32_t side = 12000;
    write_sheet("corners.assets",
                {make_frame(side, side, {make_chip(0, 0, 0, 0, 0, 4, 4),
                                         make_chip(0, side - 4, side - 4, 0, 0, 4, 4)})});
    run_result r = run_program_limited(tool_path("partweld"), {"corners.assets"},
                                       address_space_limit);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Checked row by row: the two copies of the part in their corners, every
    // other byte 0.
    std::ifstream file("merged/s+000.bmp", std::ios::binary);
    uint8_t header[54];
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(header), sizeof header));
    ASSERT_EQ(load_u32le(header + 18), side);
    ASSERT_EQ(load_u32le(header + 22), side);
    file.seekg(load_u32le(header + 10));
    std::vector<uint8_t> row(size_t(side) * 4);
    uint64_t wrong = 0;
    for (uint32_t memory_row = 0; memory_row < side && file; ++memory_row) {
        ASSERT_TRUE(file.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size())));
        uint32_t top_down = side - 1 - memory_row;
        for (uint32_t c = 0; c < side; ++c) {
            std::array<uint8_t, 4> want = {0, 0, 0, 0};
            uint32_t pr = top_down < 4 ? top_down : top_down - (side - 4);
            uint32_t pc = c < 4 ? c : c - (side - 4);
            bool in_corner = (top_down < 4 && c < 4) || (top_down >= side - 4 && c >= side - 4);
            if (in_corner) {
                const uint8_t* p = &rgba[(size_t(pr) * 4 + pc) * 4];
                want = {p[2], p[1], p[0], p[3]};
            }
            if (std::memcmp(&row[size_t(c) * 4], want.data(), 4) != 0) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);
    file.peek();
    EXPECT_TRUE(file.eof()) << "nothing after the pixel rows";
}

// A 1-bit 16000 x 16000 delta is 51 KB on disk but 256 MB once decoded, and
// would be four times that widened; only the 8 x 8 that covers the base is.
TEST(MemoryLimit, LargeOneBitDeltaOverASmallBase) {
    SKIP_WHEN_SANITIZED();
    scoped_temp_dir dir;
    std::vector<uint8_t> base_rgb;
    for (uint32_t i = 0; i < 64; ++i) base_rgb.insert(base_rgb.end(), {uint8_t(i), 77, uint8_t(200 - i)});
    write_test_png_rgb("base.png", 8, 8, base_rgb);

    // White where (c + r) % 3 == 0 in the top-left 16 x 16, black (keyed to
    // transparent) everywhere else.
    const uint32_t side = 16000;
    png_test_image delta;
    delta.width = delta.height = side;
    delta.colour_type = 0;
    delta.bit_depth = 1;
    const size_t row_bytes = side / 8;
    delta.rows.assign(row_bytes * side, 0);
    auto white = [](uint32_t c, uint32_t r) { return c < 16 && r < 16 && (c + r) % 3 == 0; };
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c)
            if (white(c, r)) delta.rows[r * row_bytes + c / 8] |= uint8_t(0x80 >> (c % 8));
    write_test_png("delta.png", delta);
    write_file_text("visual.txt", "base.png,delta.png,-3,-2\n");

    run_result r = run_program_limited(tool_path("deltaweld"), {"visual.txt"},
                                       address_space_limit);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    bytes out = read_file_bytes("delta.bmp");
    ASSERT_EQ(out.size(), 54u + 8 * 24);
    EXPECT_EQ(out[28], 24);
    for (uint32_t by = 0; by < 8; ++by)
        for (uint32_t bx = 0; bx < 8; ++bx) {
            const uint8_t* got = &out[54 + (7 - by) * 24 + bx * 3];
            const uint8_t* rgb = &base_rgb[(by * 8 + bx) * 3];
            std::array<uint8_t, 3> want = {rgb[2], rgb[1], rgb[0]};
            if (white(bx + 3, by + 2)) want = {255, 255, 255};
            EXPECT_EQ(std::memcmp(got, want.data(), 3), 0) << bx << ", " << by;
        }
}

}  // namespace
