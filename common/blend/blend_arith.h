// Per-channel arithmetic of blend_rect's straight-alpha source-over rule.
//
// The rule, for source alpha sa, destination alpha da and one colour channel
// s over d:
//   q  = ((255 - sa) * da) / 255            (integers, rounded down)
//   oa = sa + q                              (the result alpha)
//   t  = oa == 0 ? 0 : (255 * sa) / (double)oa
//   d' = (int)((s * t + d * (255 - t)) / 255.0)   (double, in that order)
//
// Evaluated literally that costs four double divisions a pixel. In exact
// arithmetic the expression equals (s * sa + d * q) / oa, and where that
// quotient is not a whole number it lies at least 1/oa >= 1/255 away from
// the next whole number, far beyond the rounding error of the double
// expression, so truncation gives the integer quotient. Only where the
// division comes out exactly can the double rounding land just below the
// whole number and truncate to one less; there the double expression itself
// decides. tests/blend_rect_exhaustive_test.cpp runs blend_rect over every
// (sa, q, s, d) that the rule can meet.
//
// A fully transparent destination (da = 0) gives q = 0 and oa = sa. With
// sa >= 1, t = 255 * sa / sa is 255 exactly (an exact quotient of two whole
// numbers is correctly rounded), the destination term is d * 0 = 0, and
// s * 255 / 255.0 is s exactly: the result is the source pixel, its four
// bytes as they are. With sa = 0, oa = t = 0 and the result is the
// destination pixel unchanged, whose colour bytes need not be 0 and need not
// match the source's. So over da = 0 the result is the source pixel where
// sa is not 0 and the destination pixel where it is.
#pragma once

#include <array>
#include <cstdint>

namespace blend_arith {

// floor(2^32 / oa) + 1 for oa in 1..255 (0 for oa = 0): for every n up to
// 255 * 255, (n * reciprocal) >> 32 is n / oa rounded down.
constexpr std::array<uint64_t, 256> make_reciprocals() {
    std::array<uint64_t, 256> table{};
    for (uint32_t oa = 1; oa < 256; ++oa) table[oa] = (uint64_t(1) << 32) / oa + 1;
    return table;
}
inline constexpr std::array<uint64_t, 256> reciprocals = make_reciprocals();

// What one (sa, da) pair fixes for all three channels of a pixel.
struct weights {
    uint32_t sa;          // source alpha
    uint32_t q;           // the destination's share, ((255 - sa) * da) / 255
    uint32_t oa;          // result alpha, sa + q (0 to 255)
    uint64_t reciprocal;  // reciprocals[oa]
};

inline weights weights_for(uint32_t sa, uint32_t da) {
    uint32_t q = ((255 - sa) * da) / 255;
    uint32_t oa = sa + q;
    return {sa, q, oa, reciprocals[oa]};
}

// The rule's double expression, kept out of line: it is the rare path. The
// two products go through volatile so that no compiler fuses them with the
// sum into one multiply-add, which would round differently.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
inline uint32_t channel_in_double(const weights& w, uint32_t s, uint32_t d) {
    double t = w.oa == 0 ? 0.0 : double(255 * w.sa) / double(w.oa);
    volatile double source_part = double(s) * t;
    volatile double destination_part = double(d) * (255 - t);
    return uint32_t((source_part + destination_part) / 255.0);
}

// One colour channel of the blend, exactly as the double rule gives it.
inline uint32_t blend_channel(const weights& w, uint32_t s, uint32_t d) {
    uint32_t n = s * w.sa + d * w.q;
    uint32_t quotient = uint32_t((uint64_t(n) * w.reciprocal) >> 32);
    if (quotient * w.oa != n) return quotient;
    return channel_in_double(w, s, d);
}

// The same for an opaque destination (da = 255, or no alpha at all): then
// q = 255 - sa, oa = 255 and t = sa exactly, every term of the double
// expression is a whole number below 2^53 and the division by 255.0 is
// correctly rounded, so the result is the integer quotient without
// exception.
inline uint32_t blend_channel_opaque(uint32_t sa, uint32_t s, uint32_t d) {
    return (s * sa + d * (255 - sa)) / 255;
}

}  // namespace blend_arith
