// blend_rect against a straightforward per-pixel double-precision loop of
// the same rule, and against itself without the shortcut for transparent
// destinations, on a full-HD 4-byte source, measured in one run. Prints
// Mpixel/s for all three and the ratios, after checking that all give the
// same bytes. On destinations without transparent pixels the shortcut never
// applies, and its ratio shows what its check costs there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "common/blend/blend_rows.h"
#include "common/image.h"
#include "common/blend/blend.h"
#include "support/reference_blend.h"

namespace {

constexpr uint32_t width = 1920, height = 1080;
using buffer = std::vector<uint8_t>;

// Sprite-like alpha: transparent surroundings, an opaque body, and soft
// edges of intermediate values where the two meet.
uint8_t sprite_alpha(uint32_t row, uint32_t column) {
    double dx = (double(column) - width / 2.0) / (width * 0.35);
    double dy = (double(row) - height / 2.0) / (height * 0.35);
    double r = dx * dx + dy * dy;
    if (r < 0.8) return 255;
    if (r > 1.0) return 0;
    return uint8_t(255.0 * (1.0 - r) / 0.2);
}

buffer make_source(bool all_intermediate, std::mt19937& rng) {
    buffer src(size_t(width) * height * 4);
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t c = 0; c < width; ++c) {
            uint8_t* p = &src[(size_t(r) * width + c) * 4];
            p[0] = uint8_t(rng());
            p[1] = uint8_t(rng());
            p[2] = uint8_t(rng());
            p[3] = all_intermediate ? uint8_t(1 + rng() % 254) : sprite_alpha(r, c);
        }
    }
    return src;
}

enum class destination_alpha {
    own,              // an alpha of its own: half opaque, half random (a partly covered canvas)
    intermediate,     // every alpha between 1 and 254
    transparent,      // all alpha 0 (a fresh canvas), colours random
    alternating,      // runs of 1 to 40 pixels, alpha 0 and random in turn
};

// A 4-byte destination with the given alpha, or an opaque 3-byte picture.
buffer make_destination(uint32_t bpp, destination_alpha alpha, std::mt19937& rng) {
    buffer dst(size_t(stride_for(width, bpp)) * height);
    for (uint8_t& b : dst) b = uint8_t(rng());
    if (bpp != 4) return dst;
    size_t run_left = 0;
    bool transparent_run = false;
    for (size_t i = 3; i < dst.size(); i += 4) {
        switch (alpha) {
        case destination_alpha::own:
            if (i % 1024 < 512) dst[i] = 255;
            break;
        case destination_alpha::intermediate:
            dst[i] = uint8_t(1 + rng() % 254);
            break;
        case destination_alpha::transparent:
            dst[i] = 0;
            break;
        case destination_alpha::alternating:
            if (run_left == 0) {
                run_left = 1 + rng() % 40;
                transparent_run = !transparent_run;
            }
            --run_left;
            if (transparent_run) dst[i] = 0;
            break;
        }
    }
    return dst;
}

void straightforward_loop(uint8_t* dst, uint32_t dbpp, const uint8_t* src) {
    size_t dst_stride = stride_for(width, dbpp), src_stride = size_t(width) * 4;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            reference_blend_pixel(dst + r * dst_stride + c * dbpp, dbpp, src + r * src_stride + c * 4,
                                  4);
}

// Best of several runs each, the three taking turns so that a change in the
// machine's load falls on all alike.
struct timings {
    double fast = 1e30, without_shortcut = 1e30, slow = 1e30;
};

struct outputs {
    buffer fast, without_shortcut, slow;
};

template <typename Fast, typename WithoutShortcut, typename Slow>
timings best_seconds(Fast fast, WithoutShortcut without_shortcut, Slow slow,
                     const buffer& original, outputs& out, int repeats) {
    timings best;
    auto time = [&original](buffer& target, auto run) {
        std::memcpy(target.data(), original.data(), original.size());
        auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < repeats; ++i) {
        best.fast = std::min(best.fast, time(out.fast, fast));
        best.without_shortcut =
            std::min(best.without_shortcut, time(out.without_shortcut, without_shortcut));
        best.slow = std::min(best.slow, time(out.slow, slow));
    }
    return best;
}

bool run_case(const char* label, uint32_t dbpp, bool all_intermediate, destination_alpha alpha) {
    std::mt19937 rng(2024);
    buffer src = make_source(all_intermediate, rng);
    buffer original = make_destination(dbpp, alpha, rng);
    outputs out{original, original, original};

    timings t = best_seconds(
        [&] {
            blend_rect(out.fast.data(), width, height, dbpp, src.data(), width, height, 4, 0, 0);
        },
        [&] {
            blend_rect_without_shortcut(out.without_shortcut.data(), width, height, dbpp,
                                        src.data(), width, height, 4, 0, 0);
        },
        [&] { straightforward_loop(out.slow.data(), dbpp, src.data()); }, original, out, 9);
    bool same = out.fast == out.slow && out.without_shortcut == out.slow;
    double mpixels = double(width) * height / 1e6;
    std::printf("%-46s blend_rect %7.1f Mpixel/s  without shortcut %7.1f (ratio %4.2fx)  "
                "double loop %6.1f (ratio %5.2fx)  %s\n",
                label, mpixels / t.fast, mpixels / t.without_shortcut,
                t.without_shortcut / t.fast, mpixels / t.slow, t.slow / t.fast,
                same ? "identical" : "RESULTS DIFFER");
    return same;
}

}  // namespace

int main() {
    bool ok = true;
    using alpha = destination_alpha;
    ok &= run_case("sprite alpha onto 4-byte (half opaque)", 4, false, alpha::own);
    ok &= run_case("sprite alpha onto 3-byte opaque", 3, false, alpha::own);
    ok &= run_case("all intermediate alpha onto 4-byte", 4, true, alpha::intermediate);
    ok &= run_case("all intermediate alpha onto 3-byte opaque", 3, true, alpha::own);
    ok &= run_case("sprite alpha onto transparent 4-byte", 4, false, alpha::transparent);
    ok &= run_case("intermediate onto transparent 4-byte", 4, true, alpha::transparent);
    ok &= run_case("intermediate onto 4-byte, transparent runs", 4, true, alpha::alternating);
    return ok ? 0 : 1;
}
