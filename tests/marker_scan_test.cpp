#include "partweld/marker_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Every start p with p + 16 < size, compared byte by byte.
std::vector<uint64_t> reference_positions(const std::vector<uint8_t>& data) {
    std::vector<uint64_t> found;
    for (uint64_t p = 0; p + 16 < data.size(); ++p)
        if (std::memcmp(data.data() + p, spm_marker, 16) == 0) found.push_back(p);
    return found;
}

// All positions the scan reports, resuming one byte after each, searched in
// a heap block of exactly the data's size so that an overread is caught.
std::vector<uint64_t> scanned_positions(const std::vector<uint8_t>& data) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + (data.empty() ? 1 : 0)]);
    if (!data.empty()) std::memcpy(exact.get(), data.data(), data.size());
    std::vector<uint64_t> found;
    uint64_t p = 0;
    while ((p = find_spm_marker(exact.get(), data.size(), p)) != no_marker) {
        found.push_back(p);
        ++p;
    }
    return found;
}

void plant(std::vector<uint8_t>& data, size_t at, size_t length = 16) {
    std::memcpy(data.data() + at, spm_marker, length);
}

TEST(MarkerScan, OnlyStartsBelowSizeMinus16Count) {
    for (size_t size = 0; size <= 70; ++size) {
        for (size_t at = 0; at + 16 <= size; ++at) {
            SCOPED_TRACE("size " + std::to_string(size) + " marker at " + std::to_string(at));
            std::vector<uint8_t> data(size, 0);
            plant(data, at);
            std::vector<uint64_t> expected;
            if (at + 16 < size) expected.push_back(at);
            EXPECT_EQ(scanned_positions(data), expected);
        }
    }
}

TEST(MarkerScan, SameResultsAsAByteByByteCompare) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        size_t size = rng() % 400;
        std::vector<uint8_t> data(size);
        // Random bytes, zeros, or the marker's own first and last bytes
        // everywhere (every start a candidate).
        int kind = round % 3;
        for (auto& b : data)
            b = kind == 0 ? uint8_t(rng()) : kind == 1 ? 0 : (rng() & 1 ? 0x0C : '0');
        for (int n = int(rng() % 6); n > 0 && size >= 16; --n) {
            size_t at = rng() % (size - 15);
            // Some plants are cut short, leaving near-misses.
            plant(data, at, rng() % 4 == 0 ? 1 + rng() % 15 : 16);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(scanned_positions(data), reference_positions(data));
    }
}

TEST(MarkerScan, NearMissesAndAdjacentMarkers) {
    std::vector<uint8_t> data(200, 0);
    // "SPM VER-2.00" without its length field, and with a wrong length.
    std::memcpy(data.data() + 3, spm_marker + 4, 12);
    plant(data, 30);
    data[30] = 0x0D;
    // Two markers back to back across a 16-byte boundary, and one whose last
    // byte differs.
    plant(data, 47);
    plant(data, 63);
    plant(data, 100);
    data[115] = '1';
    EXPECT_EQ(scanned_positions(data), (std::vector<uint64_t>{47, 63}));
    EXPECT_EQ(find_spm_marker(data.data(), data.size(), 48), 63u);
    EXPECT_EQ(find_spm_marker(data.data(), data.size(), 64), no_marker);
    EXPECT_EQ(find_spm_marker(data.data(), data.size(), 5000), no_marker);
}

}  // namespace
