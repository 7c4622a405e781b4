// blend_rect against the literal double-precision rule over every input the
// arithmetic can meet: every source alpha, every destination alpha that
// makes a difference, and every (source, destination) pair of channel
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/image.h"
#include "support/reference_blend.h"

namespace {

// The (s, d) pairs are numbered s * 256 + d; pixel p carries pairs 3p,
// 3p + 1 and 3p + 2 in its three colour channels, so that one row holds
// every pair once. Its length, 21846 pixels, is no multiple of 4, and the
// last pixel's surplus channels take pairs 0 and 1 again.
constexpr uint32_t row_pixels = (65536 + 2) / 3;

uint32_t pair_at(uint32_t p, int k) { return (3 * p + uint32_t(k)) & 0xFFFF; }
uint8_t source_of(uint32_t pair) { return uint8_t(pair >> 8); }
uint8_t destination_of(uint32_t pair) { return uint8_t(pair); }

// Runs body(sa) for sa = 0..255 spread over the machine's cores; returns
// the first failure any of them reports (empty when none did).
template <typename Body>
std::string over_all_source_alphas(Body body) {
    std::atomic<int> next{0};
    std::vector<std::string> failures(256);
    unsigned workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        threads.emplace_back([&] {
            for (int sa; (sa = next++) < 256;) failures[sa] = body(sa);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& f : failures)
        if (!f.empty()) return f;
    return {};
}

std::string describe(int sa, int da, int s, int d, int got, int want) {
    return "sa=" + std::to_string(sa) + " da=" + std::to_string(da) + " s=" + std::to_string(s) +
           " d=" + std::to_string(d) + ": got " + std::to_string(got) + ", the rule gives " +
           std::to_string(want);
}

// The rule depends on da through q = ((255 - sa) * da) / 255 and, for its
// exact shortcuts, through da being 0 or 255; so for each sa every distinct
// q is run once, and da = 0 and da = 255 always.
TEST(BlendRectExhaustive, FourByteOntoFourByteMatchesTheRuleEverywhere) {
    std::string failure = over_all_source_alphas([](int sa) -> std::string {
        std::vector<uint8_t> src(size_t(row_pixels) * 4), dst(src.size());
        for (uint32_t p = 0; p < row_pixels; ++p) {
            for (int k = 0; k < 3; ++k) src[p * 4 + k] = source_of(pair_at(p, k));
            src[p * 4 + 3] = uint8_t(sa);
        }
        std::vector<uint8_t> want(65536);
        bool seen[256] = {};
        for (int da = 0; da < 256; ++da) {
            int q = ((255 - sa) * da) / 255;
            if (seen[q] && da != 0 && da != 255) continue;
            seen[q] = true;
            for (int s = 0; s < 256; ++s)
                for (int d = 0; d < 256; ++d) want[s * 256 + d] = reference_blend_channel(s, d, sa, da);
            for (uint32_t p = 0; p < row_pixels; ++p) {
                for (int k = 0; k < 3; ++k) dst[p * 4 + k] = destination_of(pair_at(p, k));
                dst[p * 4 + 3] = uint8_t(da);
            }
            blend_rect(dst.data(), row_pixels, 1, 4, src.data(), row_pixels, 1, 4, 0, 0);
            int oa = sa + q;
            for (uint32_t p = 0; p < row_pixels; ++p) {
                for (int k = 0; k < 3; ++k) {
                    uint32_t pair = pair_at(p, k);
                    if (dst[p * 4 + k] != want[pair])
                        return describe(sa, da, source_of(pair), destination_of(pair),
                                        dst[p * 4 + k], want[pair]);
                }
                if (dst[p * 4 + 3] != oa)
                    return describe(sa, da, -1, -1, dst[p * 4 + 3], oa) + " (alpha)";
            }
        }
        return {};
    });
    EXPECT_EQ(failure, "");
}

// A 3-byte destination counts as opaque: all sa and all (s, d).
TEST(BlendRectExhaustive, FourByteOntoThreeByteMatchesTheRuleEverywhere) {
    std::string failure = over_all_source_alphas([](int sa) -> std::string {
        std::vector<uint8_t> src(size_t(row_pixels) * 4);
        std::vector<uint8_t> dst(stride_for(row_pixels, 3));
        for (uint32_t p = 0; p < row_pixels; ++p) {
            for (int k = 0; k < 3; ++k) {
                src[p * 4 + k] = source_of(pair_at(p, k));
                dst[p * 3 + k] = destination_of(pair_at(p, k));
            }
            src[p * 4 + 3] = uint8_t(sa);
        }
        blend_rect(dst.data(), row_pixels, 1, 3, src.data(), row_pixels, 1, 4, 0, 0);
        for (uint32_t p = 0; p < row_pixels; ++p) {
            for (int k = 0; k < 3; ++k) {
                uint32_t pair = pair_at(p, k);
                int want = reference_blend_channel(source_of(pair), destination_of(pair), sa, 255);
                if (dst[p * 3 + k] != want)
                    return describe(sa, 255, source_of(pair), destination_of(pair), dst[p * 3 + k],
                                    want);
            }
        }
        return {};
    });
    EXPECT_EQ(failure, "");
}

}  // namespace
