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

#include "common/blend/blend_rows.h"
#include "common/image.h"
#include "common/blend/blend.h"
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
// q is run once, and da = 0 and da = 255 always. The da = 0 rows go wholly
// through the shortcut for transparent destinations: every source pixel
// (each channel value with each sa, sa = 0 included) over destination
// colours that are not 0.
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

// The destination's alpha for pixel p of a row whose spans of 1, 2, ... 11
// pixels (then 1 again) are in turn transparent and not; the spans that are
// not take da = 255, 1, 2, ... 255 in turn. As the span lengths run through
// every remainder mod 4, blocks of four pixels meet every mix of
// transparent and other destination pixels, at every position. With
// flipped, the spans swap roles, so that each pair also lands on the other
// kind.
std::vector<uint8_t> alternating_alphas(bool flipped) {
    std::vector<uint8_t> alphas(row_pixels);
    uint32_t length = 1, left = 1, other = 255;
    bool transparent = !flipped;
    for (uint32_t p = 0; p < row_pixels; ++p) {
        if (left == 0) {
            length = length % 11 + 1;
            left = length;
            transparent = !transparent;
            if (!transparent) other = other % 255 + 1;
        }
        --left;
        alphas[p] = transparent ? 0 : uint8_t(other);
    }
    return alphas;
}

// Rows in which transparent and other destination spans alternate: the
// shortcut must take a block only when all four of its destination pixels
// are transparent, and leave every other pixel to the arithmetic. The
// source alpha is sa in runs of three pixels and 0 in the runs between (or
// the other way round), so that blocks onto transparent pixels also mix
// source pixels that replace the destination with ones that must keep it.
// blend_rect_without_shortcut, which the benchmarks time against, must give
// the same.
TEST(BlendRectExhaustive, FourByteOntoAlternatingTransparentSpansMatchesTheRule) {
    std::string failure = over_all_source_alphas([](int run_alpha) -> std::string {
        std::vector<uint8_t> src(size_t(row_pixels) * 4), dst(src.size());
        for (int run = 0; run < 8; ++run) {
            uint32_t phase = run / 2 % 2;
            std::vector<uint8_t> alphas = alternating_alphas(run % 2 == 1);
            auto blend = run < 4 ? blend_rect : blend_rect_without_shortcut;
            for (uint32_t p = 0; p < row_pixels; ++p) {
                for (int k = 0; k < 3; ++k) {
                    src[p * 4 + k] = source_of(pair_at(p, k));
                    dst[p * 4 + k] = destination_of(pair_at(p, k));
                }
                src[p * 4 + 3] = (p / 3) % 2 == phase ? uint8_t(run_alpha) : 0;
                dst[p * 4 + 3] = alphas[p];
            }
            blend(dst.data(), row_pixels, 1, 4, src.data(), row_pixels, 1, 4, 0, 0);
            std::string path = run < 4 ? "" : " (without shortcut)";
            for (uint32_t p = 0; p < row_pixels; ++p) {
                int da = alphas[p];
                int sa = src[p * 4 + 3];
                for (int k = 0; k < 3; ++k) {
                    uint32_t pair = pair_at(p, k);
                    int want = reference_blend_channel(source_of(pair), destination_of(pair), sa, da);
                    if (dst[p * 4 + k] != want)
                        return describe(sa, da, source_of(pair), destination_of(pair),
                                        dst[p * 4 + k], want) +
                               " at pixel " + std::to_string(p) + path;
                }
                int oa = sa + ((255 - sa) * da) / 255;
                if (dst[p * 4 + 3] != oa)
                    return describe(sa, da, -1, -1, dst[p * 4 + 3], oa) + " (alpha) at pixel " +
                           std::to_string(p) + path;
            }
        }
        return {};
    });
    EXPECT_EQ(failure, "");
}

// A 3-byte destination counts as opaque: all sa and all (s, d). It has no
// alpha, so the shortcut for transparent destinations never applies there.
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
