// decompress_block_start: the first bytes of a block, from the start of its
// body only, exactly as the whole decode gives them.
#include "packsplit/decompress_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/qlz_encoder.h"
#include "support/qlz_manifest.h"
#include "support/test_helpers.h"

namespace {

uint32_t size_of(const bytes& block) {
    return block_header_length(block[0]) == 9
               ? uint32_t(block[5]) | uint32_t(block[6]) << 8 | uint32_t(block[7]) << 16 |
                     uint32_t(block[8]) << 24
               : block[2];
}

// The whole decode, or nothing when it fails.
bool whole(const bytes& block, bytes& out) {
    out.assign(size_of(block), 0);
    return decompress_block(block.data(), block.size(), out.data(), uint32_t(out.size()));
}

// The start as the listing asks for it: only the stored bytes that the
// first count bytes can depend on.
bool start_of(const bytes& block, uint32_t count, bytes& out) {
    const size_t cut = std::min(block.size(), block_header_length(block[0]) + 5 * size_t(count) + 4);
    out.assign(count, 0xEE);
    return decompress_block_start(block.data(), cut, size_of(block), out.data(), count);
}

TEST(DecompressBlockStart, GivesTheFirstBytesOfEveryReferenceBlock) {
    const auto rows = read_qlz_manifest(test_data_dir() + "/quicklz");
    ASSERT_GE(rows.size(), 20u);
    size_t checked = 0;
    for (const auto& row : rows) {
        if ((row.flags & 1) == 0) continue;
        SCOPED_TRACE(row.name);
        const bytes block = read_file_bytes(test_data_dir() + "/quicklz/" + row.name + ".qlz");
        bytes full;
        ASSERT_TRUE(whole(block, full));
        for (uint32_t count : {0u, 1u, 3u, 16u, 63u, 64u}) {
            if (count > full.size()) continue;
            bytes start;
            ASSERT_TRUE(start_of(block, count, start)) << count;
            EXPECT_TRUE(std::equal(start.begin(), start.end(), full.begin())) << count;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20u);
}

TEST(DecompressBlockStart, AgreesWithTheWholeDecodeOnSmallAndDamagedBlocks) {
    std::mt19937 rng(777);
    size_t rejected = 0;
    for (int round = 0; round < 4000; ++round) {
        // Small contents (tail mode reaches into the first 16 bytes) and
        // longer ones, compressed, then sometimes damaged near the start.
        bytes data(rng() % (round % 2 ? 40 : 600));
        for (auto& b : data) b = uint8_t("abcab"[rng() % 5] + (rng() % 8 == 0 ? rng() % 3 : 0));
        bytes block = qlz_compress_level3(data.data(), data.size(), rng() % 2 == 0);
        const size_t header = block_header_length(block[0]);
        if (round % 3 == 0 && block.size() > header)
            block[header + rng() % std::min<size_t>(block.size() - header, 24)] = uint8_t(rng());
        bytes full;
        const bool whole_ok = whole(block, full);
        const uint32_t count = std::min<uint32_t>(16, size_of(block));
        bytes start;
        const bool start_ok = start_of(block, count, start);
        // Damage found in the start is damage of the whole; a whole that
        // decodes has the same start.
        if (!start_ok) {
            EXPECT_FALSE(whole_ok) << round;
            ++rejected;
        }
        if (whole_ok) {
            ASSERT_TRUE(start_ok) << round;
            EXPECT_TRUE(std::equal(start.begin(), start.end(), full.begin())) << round;
        }
    }
    EXPECT_GT(rejected, 50u);  // the failure path was taken too
}

TEST(DecompressBlockStart, RefusesCountsItCannotGive) {
    const bytes data(100, 'x');
    const bytes block = qlz_compress_level3(data.data(), data.size(), true);
    bytes out(max_start_length + 1);
    EXPECT_FALSE(decompress_block_start(block.data(), block.size(), 100, out.data(),
                                        max_start_length + 1));
    EXPECT_FALSE(decompress_block_start(block.data(), block.size(), 10, out.data(), 11));
}

}  // namespace
