// blend_rect against the literal double-precision rule over every input the
// arithmetic can meet: every source alpha, every destination alpha that
// makes a difference, and every (source, destination) pair of channel
// values, each in every colour channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/image.h"
#include "support/reference_blend.h"

namespace {

// Pixel p of the rows carries in each colour channel a different pairing of
// p's two bytes, so that every channel sees all 65536 (s, d) pairs. Three
// more pixels make the row length no multiple of 4 or 16.
constexpr uint32_t row_pixels = 65536 + 3;

uint8_t low_byte(uint32_t p) { return uint8_t(p); }
uint8_t high_byte(uint32_t p) { return uint8_t((p >> 8) & 0xFF); }

void channel_values(uint32_t p, uint8_t s[3], uint8_t d[3]) {
    p &= 0xFFFF;
    s[0] = low_byte(p), d[0] = high_byte(p);
    s[1] = high_byte(p), d[1] = low_byte(p);
    s[2] = uint8_t(low_byte(p) ^ 0xA5), d[2] = uint8_t(high_byte(p) ^ 0x3C);
}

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
            uint8_t s[3], d[3];
            channel_values(p, s, d);
            std::copy(s, s + 3, &src[p * 4]);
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
            int oa = sa + q;
            for (uint32_t p = 0; p < row_pixels; ++p) {
                uint8_t s[3], d[3];
                channel_values(p, s, d);
                std::copy(d, d + 3, &dst[p * 4]);
                dst[p * 4 + 3] = uint8_t(da);
            }
            blend_rect(dst.data(), row_pixels, 1, 4, src.data(), row_pixels, 1, 4, 0, 0);
            for (uint32_t p = 0; p < row_pixels; ++p) {
                uint8_t s[3], d[3];
                channel_values(p, s, d);
                for (int k = 0; k < 3; ++k) {
                    int got = dst[p * 4 + k], expected = want[s[k] * 256 + d[k]];
                    if (got != expected) return describe(sa, da, s[k], d[k], got, expected);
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
            uint8_t s[3], d[3];
            channel_values(p, s, d);
            std::copy(s, s + 3, &src[p * 4]);
            src[p * 4 + 3] = uint8_t(sa);
            std::copy(d, d + 3, &dst[p * 3]);
        }
        blend_rect(dst.data(), row_pixels, 1, 3, src.data(), row_pixels, 1, 4, 0, 0);
        for (uint32_t p = 0; p < row_pixels; ++p) {
            uint8_t s[3], d[3];
            channel_values(p, s, d);
            for (int k = 0; k < 3; ++k) {
                int got = dst[p * 3 + k], expected = reference_blend_channel(s[k], d[k], sa, 255);
                if (got != expected) return describe(sa, 255, s[k], d[k], got, expected);
            }
        }
        return {};
    });
    EXPECT_EQ(failure, "");
}

}  // namespace
