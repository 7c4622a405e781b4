// The run-only deflater against zlib's inflater: every stream it makes, cut
// into pieces or not, must inflate to the bytes it was given.
#include "common/png/run_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Inflates a raw deflate stream; false unless it ends exactly at its end.
bool inflate_all(const bytes& stream, bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.clear();
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    int result = Z_OK;
    uint8_t chunk[1 << 16];
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Deflates data in pieces that end at the given cuts and inflates the whole.
void expect_round_trip(const bytes& data, const std::vector<size_t>& cuts = {}) {
    bytes stream;
    size_t from = 0;
    for (size_t cut : cuts) {
        run_deflate(data.data() + from, cut - from, false, stream);
        from = cut;
    }
    run_deflate(data.data() + from, data.size() - from, true, stream);
    bytes back;
    ASSERT_TRUE(inflate_all(stream, back)) << "stream of " << stream.size() << " bytes";
    EXPECT_EQ(back, data);
}

bytes repeated(size_t n, uint8_t value) { return bytes(n, value); }

bytes random_bytes(size_t n, unsigned seed, unsigned alphabet) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& v : b) v = uint8_t(rng() % alphabet);
    return b;
}

// Byte 0 once and byte k (1..20) 2^(k-1) times, never three in a row:
// the optimal code for such counts is 20 bits deep for the rarest bytes, so
// the encoder must cut it to deflate's 15.
bytes geometric_counts() {
    std::vector<uint32_t> left(21);
    left[0] = 1;
    for (size_t k = 1; k < left.size(); ++k) left[k] = uint32_t(1) << (k - 1);
    bytes data;
    for (;;) {
        // The byte with the most left that would not make a third in a row.
        int best = -1;
        for (size_t k = 0; k < left.size(); ++k) {
            const bool third = data.size() >= 2 && data[data.size() - 1] == k && data[data.size() - 2] == k;
            if (left[k] != 0 && !third && (best < 0 || left[k] > left[size_t(best)])) best = int(k);
        }
        if (best < 0) break;
        data.push_back(uint8_t(best));
        --left[size_t(best)];
    }
    return data;
}

TEST(RunDeflate, InflatesBackToTheDataForEveryKindOfContent) {
    struct content {
        const char* name;
        std::function<bytes()> make;
    };
    const std::vector<content> cases = {
        {"empty", [] { return bytes(); }},
        {"one byte", [] { return bytes{7}; }},
        {"two equal bytes", [] { return repeated(2, 9); }},
        {"three equal bytes: the first is a literal, two are too short a run",
         [] { return repeated(3, 9); }},
        {"four equal bytes: the shortest match", [] { return repeated(4, 9); }},
        {"run of the longest match and one", [] { return repeated(259, 0); }},
        {"run of two longest matches", [] { return repeated(517, 0); }},
        {"one byte for megabytes", [] { return repeated(3 << 20, 0xAB); }},
        {"noise, stored blocks over 64 KiB", [] { return random_bytes(200000, 1, 256); }},
        {"small alphabet with runs", [] { return random_bytes(100000, 2, 3); }},
        {"two symbols", [] { return random_bytes(5000, 3, 2); }},
        {"codes cut to 15 bits", geometric_counts},
        {"runs ending at the very end",
         [] {
             bytes b = random_bytes(1000, 4, 256);
             b.insert(b.end(), 300, b.back());
             return b;
         }},
        {"run lengths of every size",
         [] {
             bytes b;
             for (size_t n = 1; n <= 600; ++n) b.insert(b.end(), n, uint8_t(n));
             return b;
         }},
    };
    for (const content& c : cases) {
        SCOPED_TRACE(c.name);
        expect_round_trip(c.make());
    }
}

TEST(RunDeflate, PiecesDeflatedApartJoinIntoOneStream) {
    const bytes data = [] {
        bytes b = random_bytes(300000, 5, 4);
        b.insert(b.begin() + 1000, 5000, 0);
        return b;
    }();
    // Cuts inside a run, next to each other (an empty piece), at the start.
    expect_round_trip(data, {0, 1, 1000, 1001, 3000, 3000, 6000, 70000, 299999});
}

TEST(RunDeflate, SmallerThanTheDataWhenThereAreRuns) {
    const bytes data = repeated(1 << 20, 0);
    bytes stream;
    run_deflate(data.data(), data.size(), true, stream);
    EXPECT_LT(stream.size(), data.size() / 100);
    // And no more than stored blocks where nothing repeats.
    const bytes noise = random_bytes(1 << 20, 6, 256);
    stream.clear();
    run_deflate(noise.data(), noise.size(), true, stream);
    EXPECT_LE(stream.size(), noise.size() + 5 * (noise.size() / 65535 + 1));
}

TEST(RunDeflate, RandomInputsWithRandomCuts) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const size_t size = rng() % 3000;
        bytes data = random_bytes(size, unsigned(round), 1 + rng() % 256);
        // Some runs of any length up to past the longest match.
        for (int r = rng() % 4; r > 0 && size > 0; --r) {
            const size_t at = rng() % size, length = rng() % 300;
            for (size_t k = at; k < std::min(size, at + length); ++k) data[k] = data[at];
        }
        std::vector<size_t> cuts;
        for (int c = rng() % 4; c > 0; --c) cuts.push_back(size == 0 ? 0 : rng() % (size + 1));
        std::sort(cuts.begin(), cuts.end());
        expect_round_trip(data, cuts);
    }
}

}  // namespace
