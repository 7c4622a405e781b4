#include "partweld/marker_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const uint8_t spm_marker[16] = {0x0C, 0x00, 0x00, 0x00, 'S', 'P', 'M', ' ',
                                'V',  'E',  'R',  '-',  '2', '.', '0', '0'};

namespace {

constexpr uint64_t marker_length = sizeof spm_marker;

bool marker_at(const uint8_t* p) { return std::memcmp(p, spm_marker, marker_length) == 0; }

// Plain search over candidate starts [first, last]; every start must leave
// room for the whole marker.
uint64_t scan_bytewise(const uint8_t* data, uint64_t first, uint64_t last) {
    for (uint64_t p = first; p <= last; ++p) {
        const void* hit = std::memchr(data + p, spm_marker[0], last - p + 1);
        if (hit == nullptr) return no_marker;
        p = uint64_t(static_cast<const uint8_t*>(hit) - data);
        if (marker_at(data + p)) return p;
    }
    return no_marker;
}

}  // namespace

uint64_t find_spm_marker(const uint8_t* data, uint64_t size, uint64_t from) {
    // Candidate starts p satisfy p + 16 < size, so the last one is size - 17.
    if (size <= marker_length || from > size - marker_length - 1) return no_marker;
    const uint64_t last = size - marker_length - 1;
    uint64_t p = from;
#if defined(__SSE2__)
    // Sixteen starts at a time: a start is a candidate only when its first
    // byte (0x0C) and its last byte ('0') both match, which random data and
    // long runs of one value almost never do. Loads stay inside the
    // candidates' own bytes: the block at p + 15 ends at p + 30 <= last + 15.
    const __m128i first_byte = _mm_set1_epi8(char(spm_marker[0]));
    const __m128i last_byte = _mm_set1_epi8(char(spm_marker[marker_length - 1]));
    while (p + 15 <= last) {
        __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        __m128i tails =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + marker_length - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(heads, first_byte), _mm_cmpeq_epi8(tails, last_byte))));
        while (mask != 0) {
            unsigned bit = unsigned(__builtin_ctz(mask));
            if (marker_at(data + p + bit)) return p + bit;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    return scan_bytewise(data, p, last);
}
