// The integer formulation of the blend rule against the literal double
// expression, over every input it can meet: all (sa, da) pairs and, for each,
// all (s, d) channel pairs.
#include "common/blend_arith.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/reference_blend.h"

namespace {

struct mismatch {
    int sa = -1, da = -1, s = -1, d = -1, got = -1, want = -1;
};

// Runs body(sa) for sa = 0..255 spread over the machine's cores; returns the
// first mismatch any of them reports.
template <typename Body>
mismatch over_all_source_alphas(Body body) {
    std::atomic<int> next{0};
    std::vector<mismatch> found(256);
    unsigned workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        threads.emplace_back([&] {
            for (int sa; (sa = next++) < 256;) found[sa] = body(sa);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const mismatch& m : found)
        if (m.sa >= 0) return m;
    return {};
}

void expect_none(const mismatch& m) {
    EXPECT_EQ(m.sa, -1) << "sa=" << m.sa << " da=" << m.da << " s=" << m.s << " d=" << m.d
                        << ": got " << m.got << ", the double rule gives " << m.want;
}

// The channel result depends on (sa, da) only through the weights, and
// weights_for depends on da only through q. So every (sa, da) pair is
// checked for its weights, and all 65536 (s, d) pairs are run for the first
// da of each distinct q; the other das with that q have identical weights.
TEST(BlendArithmetic, EveryInputMatchesTheDoubleRule) {
    expect_none(over_all_source_alphas([](int sa) -> mismatch {
        blend_arith::weights representative[256];
        bool seen[256] = {};
        for (int da = 0; da < 256; ++da) {
            blend_arith::weights w = blend_arith::weights_for(sa, da);
            int q = ((255 - sa) * da) / 255;
            if (int(w.oa) != sa + q) return {sa, da, -1, -1, int(w.oa), sa + q};
            if (seen[q]) {
                const blend_arith::weights& r = representative[q];
                if (w.sa != r.sa || w.q != r.q || w.oa != r.oa || w.reciprocal != r.reciprocal)
                    return {sa, da, -1, -1, int(w.q), int(r.q)};
                continue;
            }
            seen[q] = true;
            representative[q] = w;
            for (int s = 0; s < 256; ++s) {
                for (int d = 0; d < 256; ++d) {
                    uint32_t got = blend_arith::blend_channel(w, s, d);
                    uint8_t want = reference_blend_channel(s, d, sa, da);
                    if (got != want) return {sa, da, s, d, int(got), want};
                }
            }
        }
        return {};
    }));
}

TEST(BlendArithmetic, OpaqueDestinationMatchesTheDoubleRule) {
    expect_none(over_all_source_alphas([](int sa) -> mismatch {
        for (int s = 0; s < 256; ++s) {
            for (int d = 0; d < 256; ++d) {
                uint32_t got = blend_arith::blend_channel_opaque(sa, s, d);
                uint8_t want = reference_blend_channel(s, d, sa, 255);
                if (got != want) return {sa, 255, s, d, int(got), want};
            }
        }
        return {};
    }));
}

}  // namespace
