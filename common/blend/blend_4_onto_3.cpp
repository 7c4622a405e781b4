// The blend of 4-byte pixels onto a 3-byte destination, which counts as
// opaque: per channel (s * sa + d * (255 - sa)) / 255 (see blend_arith.h).
//
// With SSE2 four pixels go at a time: the destination's 12 bytes are spread
// to 4-byte pixels in a register, blended in 16-bit lanes and gathered back.
#include <cstring>

#include "common/blend/blend_arith.h"
#include "common/blend/blend_rows.h"
#include "common/checks.h"

#if defined(PARTSUITE_BLEND_SSE2)
#include <emmintrin.h>
#endif

namespace {

[[maybe_unused]] void blend_pixel(uint8_t* d, const uint8_t* s) {
    uint32_t sa = s[3];
    if (sa == 0) return;
    for (int k = 0; k < 3; ++k)
        d[k] = uint8_t(sa == 255 ? s[k] : blend_arith::blend_channel_opaque(sa, s[k], d[k]));
}

#if defined(PARTSUITE_BLEND_SSE2)

// The three colour bytes of 4-byte pixel p (0 to 3) in a register.
inline __m128i pixel_mask(int p) {
    const int colours = 0x00FFFFFF;
    return _mm_set_epi32(p == 3 ? colours : 0, p == 2 ? colours : 0, p == 1 ? colours : 0,
                         p == 0 ? colours : 0);
}

// 12 bytes of 3-byte pixels to 4-byte pixels (fourth bytes 0), and back.
__m128i spread(__m128i packed) {
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(packed, pixel_mask(0)),
                     _mm_and_si128(_mm_slli_si128(packed, 1), pixel_mask(1))),
        _mm_or_si128(_mm_and_si128(_mm_slli_si128(packed, 2), pixel_mask(2)),
                     _mm_and_si128(_mm_slli_si128(packed, 3), pixel_mask(3))));
}

__m128i gather(__m128i pixels) {
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(pixels, pixel_mask(0)),
                     _mm_srli_si128(_mm_and_si128(pixels, pixel_mask(1)), 1)),
        _mm_or_si128(_mm_srli_si128(_mm_and_si128(pixels, pixel_mask(2)), 2),
                     _mm_srli_si128(_mm_and_si128(pixels, pixel_mask(3)), 3)));
}

__m128i load_12(const uint8_t* p) {
    uint32_t last;
    std::memcpy(&last, p + 8, 4);
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_cvtsi32_si128(int(last)));
}

void store_12(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    std::memcpy(p + 8, &last, 4);
}

// Two pixels in 16-bit lanes; for x up to 65025, (x * 0x8081) >> 23 is x / 255.
__m128i blend_two(__m128i s, __m128i d) {
    __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    __m128i n = _mm_add_epi16(_mm_mullo_epi16(s, sa),
                              _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), sa)));
    return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(short(0x8081))), 7);
}

// Four pixels in place: s points at 16 bytes, d at 12.
inline void blend_four(uint8_t* d, const uint8_t* s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha_bytes = _mm_set1_epi32(int(0xFF000000u));
    __m128i s8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i source_alpha = _mm_and_si128(s8, alpha_bytes);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(source_alpha, zero)) == 0xFFFF) return;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(source_alpha, alpha_bytes)) == 0xFFFF) {
        store_12(d, gather(s8));
        return;
    }
    __m128i d8 = spread(load_12(d));
    __m128i low = blend_two(_mm_unpacklo_epi8(s8, zero), _mm_unpacklo_epi8(d8, zero));
    __m128i high = blend_two(_mm_unpackhi_epi8(s8, zero), _mm_unpackhi_epi8(d8, zero));
    store_12(d, gather(_mm_packus_epi16(low, high)));
}

#endif  // PARTSUITE_BLEND_SSE2

}  // namespace

void blend_row_4_onto_3(uint8_t* d, const uint8_t* s, size_t count) {
    PARTSUITE_ASSERT(apart(d, count * 3, s, count * 4));
#if defined(PARTSUITE_BLEND_SSE2)
    size_t whole = count / 4;
    for (size_t b = 0; b < whole; ++b) blend_four(d + b * 12, s + b * 16);
    size_t rest = count - whole * 4;
    if (rest == 0) return;
    // The last one to three pixels go through a block of their own, so that
    // no byte past either row is touched; unused source pixels are
    // transparent and change nothing.
    uint8_t source_block[16] = {}, destination_block[12] = {};
    std::memcpy(source_block, s + whole * 16, rest * 4);
    std::memcpy(destination_block, d + whole * 12, rest * 3);
    blend_four(destination_block, source_block);
    std::memcpy(d + whole * 12, destination_block, rest * 3);
#else
    for (size_t i = 0; i < count; ++i) blend_pixel(d + i * 3, s + i * 4);
#endif
}
