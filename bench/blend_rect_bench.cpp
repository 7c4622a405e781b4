// blend_rect against a straightforward per-pixel double-precision loop of
// the same rule, on a full-HD 4-byte source, measured in one run. Prints
// Mpixel/s for both and their ratio, after checking that both give the same
// bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "common/image.h"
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

// A 4-byte destination with an alpha of its own (a partly covered canvas),
// or an opaque 3-byte picture.
buffer make_destination(uint32_t bpp, bool all_intermediate, std::mt19937& rng) {
    buffer dst(size_t(stride_for(width, bpp)) * height);
    for (uint8_t& b : dst) b = uint8_t(rng());
    if (bpp == 4) {
        for (size_t i = 3; i < dst.size(); i += 4) {
            if (all_intermediate) dst[i] = uint8_t(1 + rng() % 254);
            else if (i % 1024 < 512) dst[i] = 255;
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

// Best of several runs each, the two alternating so that a change in the
// machine's load falls on both alike.
struct timings {
    double fast = 1e30, slow = 1e30;
};

template <typename Fast, typename Slow>
timings best_seconds(Fast fast, Slow slow, const buffer& original, buffer& fast_out,
                     buffer& slow_out, int repeats) {
    timings best;
    auto time = [](auto run) {
        auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < repeats; ++i) {
        std::memcpy(fast_out.data(), original.data(), original.size());
        best.fast = std::min(best.fast, time(fast));
        std::memcpy(slow_out.data(), original.data(), original.size());
        best.slow = std::min(best.slow, time(slow));
    }
    return best;
}

bool run_case(const char* label, uint32_t dbpp, bool all_intermediate) {
    std::mt19937 rng(2024);
    buffer src = make_source(all_intermediate, rng);
    buffer original = make_destination(dbpp, all_intermediate, rng);
    buffer fast = original, slow = original;

    timings t = best_seconds(
        [&] { blend_rect(fast.data(), width, height, dbpp, src.data(), width, height, 4, 0, 0); },
        [&] { straightforward_loop(slow.data(), dbpp, src.data()); }, original, fast, slow, 9);
    bool same = fast == slow;
    double mpixels = double(width) * height / 1e6;
    std::printf("%-42s blend_rect %7.1f Mpixel/s  double loop %6.1f Mpixel/s  ratio %5.2fx  %s\n",
                label, mpixels / t.fast, mpixels / t.slow, t.slow / t.fast,
                same ? "identical" : "RESULTS DIFFER");
    return same;
}

}  // namespace

int main() {
    bool ok = true;
    ok &= run_case("sprite alpha onto 4-byte (half opaque)", 4, false);
    ok &= run_case("sprite alpha onto 3-byte opaque", 3, false);
    ok &= run_case("all intermediate alpha onto 4-byte", 4, true);
    ok &= run_case("all intermediate alpha onto 3-byte opaque", 3, true);
    return ok ? 0 : 1;
}
