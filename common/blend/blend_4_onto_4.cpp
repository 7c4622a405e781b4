// The blend of 4-byte pixels onto 4-byte pixels, the general case of
// blend_rect: both sides carry alpha.
//
// With SSE2 four pixels go at a time. Per channel the rule's result is
// floor(n / oa) with n = s * sa + d * q (see blend_arith.h); n is at most
// 255 * oa, so everything fits 16-bit lanes, and the quotient comes from a
// multiply by a reciprocal of oa and one correction step. Lanes whose
// division comes out exactly, on pixels where the double rule may then round
// one below, are redone with the double expression itself.
//
// Blocks whose four destination pixels are all fully transparent, as on the
// fresh canvas partweld pastes its chips onto, skip the arithmetic: there
// the rule gives each source pixel as it is, or keeps the destination pixel
// where the source alpha is 0 (blend_arith.h), a byte select. The plain path
// stays available (transparent_shortcut false) so that the two can be
// compared.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/blend/blend_arith.h"
#include "common/blend/blend_rows.h"
#include "common/checks.h"

#if defined(PARTSUITE_BLEND_SSE2)
#include <emmintrin.h>
#endif

namespace {

// The rule's own shortcuts: sa = 0 leaves the pixel as it was (t = 0,
// oa = da); sa = 255 or da = 0 gives t = 255 exactly, so the source colour
// and oa = sa; da = 255 gives oa = 255 and t = sa.
// Without SSE2 every pixel takes them, so there both paths are this one.
[[maybe_unused]] void blend_pixel(uint8_t* d, const uint8_t* s) {
    uint32_t sa = s[3];
    if (sa == 0) return;
    uint32_t da = d[3];
    if (sa == 255 || da == 0) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = uint8_t(sa);
    } else if (da == 255) {
        for (int k = 0; k < 3; ++k)
            d[k] = uint8_t(blend_arith::blend_channel_opaque(sa, s[k], d[k]));
    } else {
        blend_arith::weights w = blend_arith::weights_for(sa, da);
        for (int k = 0; k < 3; ++k) d[k] = uint8_t(blend_arith::blend_channel(w, s[k], d[k]));
        d[3] = uint8_t(w.oa);
    }
}

#if defined(PARTSUITE_BLEND_SSE2)

// For oa = 1..255, m = 65535 / oa (0 for oa = 0, which occurs only with
// sa = 0, whose pixels are kept as they are). For n up to 255 * oa,
// (n * m) >> 16 is n / oa or one less: m is at most 1 below 65536 / oa, so
// the product falls short of n / oa by less than n / 65536 < 1.
constexpr std::array<uint16_t, 256> make_reciprocals() {
    std::array<uint16_t, 256> table{};
    for (uint32_t oa = 1; oa < 256; ++oa) table[oa] = uint16_t(65535 / oa);
    return table;
}
constexpr std::array<uint16_t, 256> reciprocal_of = make_reciprocals();

// The reciprocals of two pixels' oa (lanes 3 and 7), each in its pixel's
// four lanes.
__m128i reciprocal_pair(__m128i oa) {
    uint32_t low = reciprocal_of[_mm_extract_epi16(oa, 3)];
    uint32_t high = reciprocal_of[_mm_extract_epi16(oa, 7)];
    __m128i both = _mm_cvtsi32_si128(int(low | high << 16));
    return _mm_unpacklo_epi64(_mm_shufflelo_epi16(both, 0x00), _mm_shufflelo_epi16(both, 0x55));
}

__m128i broadcast_alpha(__m128i pixels16) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels16, 0xFF), 0xFF);
}

struct half_result {
    __m128i quotient;  // per lane n / oa (meaningless in the alpha lanes 3 and 7)
    __m128i oa;        // the pixel's result alpha, in each of its lanes
    __m128i exact;     // lanes where the division left no remainder
};

half_result blend_two(__m128i s, __m128i d) {
    const __m128i c255 = _mm_set1_epi16(255);
    __m128i sa = broadcast_alpha(s);
    __m128i da = broadcast_alpha(d);
    // q = ((255 - sa) * da) / 255; the product is at most 65025, and for
    // such x, (x * 0x8081) >> 23 is x / 255.
    __m128i x = _mm_mullo_epi16(_mm_sub_epi16(c255, sa), da);
    __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(short(0x8081))), 7);
    __m128i oa = _mm_add_epi16(sa, q);
    __m128i n = _mm_add_epi16(_mm_mullo_epi16(s, sa), _mm_mullo_epi16(d, q));
    // n / oa: the estimate is exact or one short, which the remainder shows
    // (it is below 2 * oa, so it fits a signed lane).
    __m128i quotient = _mm_mulhi_epu16(n, reciprocal_pair(oa));
    __m128i remainder = _mm_sub_epi16(n, _mm_mullo_epi16(quotient, oa));
    __m128i short_by_one = _mm_cmpgt_epi16(remainder, _mm_sub_epi16(oa, _mm_set1_epi16(1)));
    quotient = _mm_sub_epi16(quotient, short_by_one);
    remainder = _mm_sub_epi16(remainder, _mm_and_si128(short_by_one, oa));
    return {quotient, oa, _mm_cmpeq_epi16(remainder, _mm_setzero_si128())};
}

// Four pixels in place; s and d point at 16 readable (d: writable) bytes.
// Returns the byte lanes that must be redone with the double expression
// (0 for none), and then leaves the destination's bytes as they were before
// the blend in *before.
template <bool transparent_shortcut>
inline int blend_four(uint8_t* d, const uint8_t* s, uint8_t* before) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha_bytes = _mm_set1_epi32(int(0xFF000000u));
    __m128i s8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i source_alpha = _mm_and_si128(s8, alpha_bytes);
    __m128i transparent = _mm_cmpeq_epi32(source_alpha, zero);
    if (_mm_movemask_epi8(transparent) == 0xFFFF) return 0;
    __m128i source_opaque = _mm_cmpeq_epi32(source_alpha, alpha_bytes);
    if (_mm_movemask_epi8(source_opaque) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), s8);
        return 0;
    }
    if (transparent_shortcut) {
        __m128i d8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        __m128i destination_alpha = _mm_and_si128(d8, alpha_bytes);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(destination_alpha, zero)) == 0xFFFF) {
            // Every da is 0: the source pixel, or the destination pixel
            // kept where sa is 0 (blend_arith.h).
            __m128i kept = _mm_or_si128(_mm_and_si128(transparent, d8),
                                        _mm_andnot_si128(transparent, s8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), kept);
            return 0;
        }
    }
    __m128i d8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(before), d8);
    half_result low = blend_two(_mm_unpacklo_epi8(s8, zero), _mm_unpacklo_epi8(d8, zero));
    half_result high = blend_two(_mm_unpackhi_epi8(s8, zero), _mm_unpackhi_epi8(d8, zero));
    __m128i colours = _mm_packus_epi16(low.quotient, high.quotient);
    __m128i alphas = _mm_packus_epi16(low.oa, high.oa);
    __m128i blended = _mm_or_si128(_mm_andnot_si128(alpha_bytes, colours),
                                   _mm_and_si128(alpha_bytes, alphas));
    // Pixels with source alpha 0 stay as they were (this also covers
    // sa = da = 0, where oa is 0).
    blended = _mm_or_si128(_mm_and_si128(transparent, d8), _mm_andnot_si128(transparent, blended));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), blended);

    // Exact divisions need the double rule's verdict, except on pixels with
    // an alpha of 0 or 255, which the rule gives exactly.
    __m128i destination_alpha = _mm_and_si128(d8, alpha_bytes);
    __m128i shortcut = _mm_or_si128(
        _mm_or_si128(transparent, source_opaque),
        _mm_or_si128(_mm_cmpeq_epi32(destination_alpha, zero),
                     _mm_cmpeq_epi32(destination_alpha, alpha_bytes)));
    __m128i exact = _mm_packs_epi16(low.exact, high.exact);
    return _mm_movemask_epi8(_mm_andnot_si128(shortcut, exact)) & 0x7777;
}

void redo_lanes(uint8_t* d, const uint8_t* s, const uint8_t* before, int lanes) {
    // Colour lanes of the block's four pixels only: an alpha lane redone
    // with the colour formula would be a wrong byte inside the row.
    PARTSUITE_ASSERT((lanes & ~0x7777) == 0);
    for (; lanes != 0; lanes &= lanes - 1) {
        int lane = __builtin_ctz(unsigned(lanes));
        int pixel = lane & ~3;
        blend_arith::weights w = blend_arith::weights_for(s[pixel + 3], before[pixel + 3]);
        d[lane] = uint8_t(blend_arith::channel_in_double(w, s[lane], before[lane]));
    }
}

// Blocks of four pixels, a chunk at a time. Blocks with lanes to redo are
// listed without a branch and redone after the chunk: about one block in
// four has such a lane when every alpha lies between 0 and 255, and a
// branch per block would mispredict that often.
template <bool transparent_shortcut>
void blend_blocks(uint8_t* d, const uint8_t* s, size_t blocks) {
    constexpr size_t chunk = 256;
    uint8_t before[chunk][16];
    uint32_t listed_block[chunk];
    int listed_lanes[chunk];
    for (size_t first = 0; first < blocks; first += chunk) {
        size_t end = std::min(blocks, first + chunk);
        size_t listed = 0;
        for (size_t b = first; b < end; ++b) {
            int lanes = blend_four<transparent_shortcut>(d + b * 16, s + b * 16, before[listed]);
            listed_block[listed] = uint32_t(b - first);
            listed_lanes[listed] = lanes;
            listed += lanes != 0;
        }
        for (size_t i = 0; i < listed; ++i) {
            size_t offset = (first + listed_block[i]) * 16;
            redo_lanes(d + offset, s + offset, before[i], listed_lanes[i]);
        }
    }
}

#endif  // PARTSUITE_BLEND_SSE2

template <bool transparent_shortcut>
void blend_row(uint8_t* d, const uint8_t* s, size_t count) {
#if defined(PARTSUITE_BLEND_SSE2)
    size_t whole = count / 4;
    blend_blocks<transparent_shortcut>(d, s, whole);
    size_t rest = (count - whole * 4) * 4;
    if (rest == 0) return;
    // The last one to three pixels go through a block of their own, so that
    // no byte past either row is touched; unused source pixels are
    // transparent and change nothing.
    uint8_t source_block[16] = {}, destination_block[16] = {}, before[16];
    std::memcpy(source_block, s + whole * 16, rest);
    std::memcpy(destination_block, d + whole * 16, rest);
    int lanes = blend_four<transparent_shortcut>(destination_block, source_block, before);
    redo_lanes(destination_block, source_block, before, lanes);
    std::memcpy(d + whole * 16, destination_block, rest);
#else
    for (size_t i = 0; i < count; ++i) blend_pixel(d + i * 4, s + i * 4);
#endif
}

}  // namespace

void blend_row_4_onto_4(uint8_t* d, const uint8_t* s, size_t count, bool transparent_shortcut) {
    PARTSUITE_ASSERT(apart(d, count * 4, s, count * 4));
    if (transparent_shortcut)
        blend_row<true>(d, s, count);
    else
        blend_row<false>(d, s, count);
}
