// The block decoder as it was before its fast loop took each token out of
// the load made for the token before (see packsplit/decompress_block.cpp),
// kept unchanged as baseline::decompress_block. decompress_block_bench times
// it beside the current decoder in the same run, and decompress_block_fuzzer
// wants the two to accept and refuse the same blocks and to give the same
// bytes. Nothing else uses it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/checks.h"
#include "common/little_endian.h"
#include "packsplit/decompress_block.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BASELINE_PATTERN_SHUFFLE 1
#endif

// How it works:
//
// The body is a stream of 32-bit control words, each followed by the tokens
// whose flags it carries (bit 0 first; 0 = literal byte, 1 = back-reference;
// the highest set bit is a sentinel). The last 11 output bytes are literals
// in "tail mode", where flags no longer matter and a control word that runs
// out is skipped unread.
//
// Two loops share the decoder state. The fast loop runs while the input and
// the output are both far enough from their ends that one whole step (a
// control word, a run of literals and one back-reference, each with the
// overrun of its wide moves) fits; inside it no step needs a bounds check
// beyond the offset check per back-reference. Each step copies the run of
// literal flags in front of the next back-reference with one or two 16-byte
// moves, whether the run is empty or not (so there is no branch on the flag),
// then the back-reference: two 16-byte moves and more as needed for offsets
// of 16 and above, a repeated 16-byte pattern for shorter offsets. The bytes
// written past the end of a copy are overwritten by what follows. The safe
// loop finishes the block with every read and write checked and copies
// exactly. Both reject the same corrupt bodies (bad offsets, lengths past the
// output, a body that ends early) and produce the same bytes for valid ones.
//
// The pattern for short offsets is built with an SSSE3 byte shuffle. The
// build targets plain x86-64, so the fast loop exists twice, with and
// without the shuffle, and the processor picks one at run time (unless the
// compiler already assumes SSSE3); elsewhere the short offsets use small
// overlapping moves.

namespace baseline {
namespace detail {

inline constexpr uint32_t max_match_length = 258;
// The longest literal run in a step that ends with a back-reference: 30
// literal flags, the back-reference flag, the sentinel at bit 31. (A run of
// 31 fills a word and ends its step at the sentinel.)
inline constexpr uint32_t max_run_before_match = 30;
// One step of the fast loop writes, from where it starts: a literal run of r
// bytes as one or two 16-byte moves (bytes 0 to 31 at most); then, with
// r <= 30, a back-reference of length L <= 258 from r on, as 16-byte stores
// at positions below L (so ending before byte L + 15), at least two of them
// (bytes up to 31: 16 + 15 for long offsets, step + 15 <= 31 for the
// pattern). Every byte written lies below 30 + 258 + 15 = 303. (The last
// store of a 258-byte copy starts at 256 at most, so 302 would do; the
// simpler bound costs one byte.)
inline constexpr size_t fast_output_margin = max_run_before_match + max_match_length + 15;
// One step reads, from where it starts: a control word (bytes 0 to 3), a
// literal run loaded as 16 or 32 bytes from 4 on (bytes 4 to 35 at most),
// and a token of at most 4 bytes from 4 + 30 = 34 on (bytes 34 to 37): the
// margin is 38.
inline constexpr size_t fast_input_margin = 4 + max_run_before_match + 4;
// Tail mode covers the output bytes from size - 11 on.
inline constexpr uint32_t tail_length = 11;

// Literal flags at the bottom of a control word, up to four (index: low
// four bits; odd indices mean a back-reference and are never used).
inline constexpr uint8_t literal_run[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

// Unaligned moves through a local: the source and destination may overlap,
// and the load happens before the store, which is what the overlapping
// match copies below rely on.
inline void move4(uint8_t* dst, const uint8_t* src) {
    uint8_t tmp[4];
    std::memcpy(tmp, src, 4);
    std::memcpy(dst, tmp, 4);
}

inline void move8(uint8_t* dst, const uint8_t* src) {
    uint8_t tmp[8];
    std::memcpy(tmp, src, 8);
    std::memcpy(dst, tmp, 8);
}

inline void move16(uint8_t* dst, const uint8_t* src) {
    uint8_t tmp[16];
    std::memcpy(tmp, src, 16);
    std::memcpy(dst, tmp, 16);
}

// Token fields by the low seven bits of the token (v & 127, all in its first
// byte): all forms decode with the same shifts and masks, without branches.
// Since the form depends on the first byte only, a token read with zeros
// beyond the end of the block gets its true form and size.
struct token_form {
    uint8_t token_size;
    uint8_t offset_shift;
    uint8_t length_shift;
    uint8_t length_mask;
    uint32_t offset_mask;
    uint32_t length_base;
};

inline constexpr token_form form_of(unsigned low7) {
    switch (low7 & 3) {
        case 0: return {1, 2, 0, 0, 0xFF, 3};
        case 1: return {2, 2, 0, 0, 0xFFFF, 3};
        case 2: return {2, 6, 2, 15, 0xFFFF, 3};
        default:
            if (low7 != 3) return {3, 7, 2, 31, 0xFFFFFF, 2};
            return {4, 15, 7, 255, 0xFFFFFFFF, 3};
    }
}

// The token sizes are also kept on their own: in the fast loop the position
// of everything that follows waits for this lookup, which is quickest from
// a byte table.
struct token_form_table {
    token_form entry[128];
    uint8_t size[128];
    constexpr token_form_table() : entry(), size() {
        for (unsigned i = 0; i < 128; ++i) {
            entry[i] = form_of(i);
            size[i] = entry[i].token_size;
        }
    }
};
inline constexpr token_form_table token_forms;

// Copies a back-reference with offset >= 16 front to back: every source
// chunk lies wholly before its destination, or (the second move) within
// bytes the first move has just written. Writes at most max(32, length + 15)
// bytes at dst (moves at every multiple of 16 below length, at least two).
inline void copy_match_long_offset(uint8_t* dst, uint32_t offset, uint32_t length) {
    const uint8_t* src = dst - offset;
    move16(dst, src);
    move16(dst + 16, src + 16);
    for (uint32_t k = 32; k < length; k += 16) move16(dst + k, src + k);
}

// Offsets 3 to 15 without the shuffle. Needs room for length + 15 bytes
// at dst.
inline void copy_match_short_offset_plain(uint8_t* dst, uint32_t offset, uint32_t length) {
    const uint8_t* src = dst - offset;
    if (offset >= 8) {
        for (uint32_t k = 0; k < length; k += 8) move8(dst + k, src + k);
    } else {
        // Steps of 3 with offset >= 3: each move reads only bytes that are
        // already final; its fourth byte is rewritten by the next move.
        for (uint32_t k = 0; k < length; k += 3) move4(dst + k, src + k);
    }
}

#ifdef BASELINE_PATTERN_SHUFFLE
// For offset d (3 to 15): the shuffle that repeats the d bytes before the
// destination over 16 bytes (index i % d), and the largest multiple of d
// that fits in 16, the step at which that pattern repeats.
struct pattern_table {
    uint8_t shuffle[16][16];
    uint8_t step[16];
    constexpr pattern_table() : shuffle(), step() {
        for (unsigned d = 1; d < 16; ++d) {
            for (unsigned i = 0; i < 16; ++i) shuffle[d][i] = uint8_t(i % d);
            step[d] = uint8_t(16 - 16 % d);
        }
    }
};
inline constexpr pattern_table pattern_tables;

// Offsets 3 to 15: the 16-byte pattern is stored at every multiple of the
// step, at least twice. The load reads the offset's bytes before dst and
// 16 - offset bytes from dst on, which lie inside the output (the caller's
// margin) and which the shuffle leaves out. Writes at most
// max(step + 16, length + 15) <= max(32, length + 15) bytes at dst.
__attribute__((target("ssse3"))) inline void copy_match_short_offset_shuffle(uint8_t* dst,
                                                                             uint32_t offset,
                                                                             uint32_t length) {
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst - offset));
    const __m128i order =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern_tables.shuffle[offset]));
    const __m128i pattern = _mm_shuffle_epi8(source, order);
    const uint32_t step = pattern_tables.step[offset];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), pattern);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + step), pattern);
    for (uint32_t k = 2 * step; k < length; k += step)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), pattern);
}
#endif

struct decoder_state {
    const uint8_t* in;
    uint8_t* out;
    uint32_t control;
};

// The fast loop (see the top of the file). Returns false on a bad offset;
// otherwise leaves the state where the checked loop takes over. Needs the
// input to hold at least fast_input_margin bytes and the output
// fast_output_margin, so that no pointer before a buffer is ever formed.
template <bool use_shuffle>
__attribute__((always_inline)) inline bool fast_loop(decoder_state& s, const uint8_t* in_end,
                                                     uint8_t* output, uint8_t* out_end) {
    const uint8_t* in = s.in;
    uint8_t* out = s.out;
    uint32_t control = s.control;
    const uint8_t* const in_fast_end = in_end - fast_input_margin;
    uint8_t* const out_fast_end = out_end - fast_output_margin;
    bool ok = true;
    while (in <= in_fast_end && out <= out_fast_end) {
        if (control == 1) {
            control = load_u32le(in);
            // A word of exactly 1 has a back-reference flag and no sentinel;
            // after the back-reference every flag is a literal. Rare enough
            // to leave to the checked loop, which reads the word again.
            if (control == 1) break;
            in += 4;
        }
        // Every literal flag up to the next back-reference or the sentinel
        // at once (a word without sentinel: 16 at a time), possibly none.
        // Taking literals four at a time, where the encoder batches them,
        // gives the same bytes: tail mode only matters near the output's
        // end, and out is far below the point where it starts.
        const uint32_t run = control ? uint32_t(__builtin_ctz(control)) : 16;
        // The margins hold both literal moves (32 bytes each side)...
        PARTSUITE_ASSERT(in_end - in >= 32 && out_end - out >= 32);
        move16(out, in);
        if (run > 16) move16(out + 16, in + 16);
        in += run;
        out += run;
        control >>= run;
        // 1: the sentinel, a new word comes next; 0: no back-reference ever.
        if (control <= 1) continue;

        control >>= 1;
        // ... the token behind a run of at most 30 literals ...
        PARTSUITE_ASSERT(run <= max_run_before_match && in_end - in >= 4);
        const uint32_t v = load_u32le(in);
        const token_form& f = token_forms.entry[v & 127];
        const uint32_t offset = (v & f.offset_mask) >> f.offset_shift;
        const uint32_t length = ((v >> f.length_shift) & f.length_mask) + f.length_base;
        if (offset < 3 || offset > size_t(out - output)) {
            ok = false;
            break;
        }
        in += token_forms.size[v & 127];
        // ... and every byte a match copy writes: max(32, length + 15).
        PARTSUITE_ASSERT(length <= max_match_length &&
                         out_end - out >= std::max<ptrdiff_t>(32, ptrdiff_t(length) + 15));
        if (offset >= 16) {
            copy_match_long_offset(out, offset, length);
        } else {
#ifdef BASELINE_PATTERN_SHUFFLE
            if constexpr (use_shuffle) {
                copy_match_short_offset_shuffle(out, offset, length);
            } else {
                copy_match_short_offset_plain(out, offset, length);
            }
#else
            copy_match_short_offset_plain(out, offset, length);
#endif
        }
        out += length;
    }
    s = {in, out, control};
    return ok;
}

inline bool fast_loop_plain(decoder_state& s, const uint8_t* in_end, uint8_t* output, uint8_t* out_end) {
    return fast_loop<false>(s, in_end, output, out_end);
}

#ifdef BASELINE_PATTERN_SHUFFLE
__attribute__((target("ssse3"))) inline bool fast_loop_shuffle(decoder_state& s, const uint8_t* in_end,
                                                        uint8_t* output, uint8_t* out_end) {
    return fast_loop<true>(s, in_end, output, out_end);
}

inline bool cpu_has_ssse3() {
#ifdef __SSSE3__
    return true;
#else
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#endif
}
#endif

// The checked loop: every read and write checked, copies exact. Decodes as
// into size bytes from s on, but returns once stop bytes (stop <= size) are
// in output, which needs room for stop + max_match_length bytes only.
inline bool checked_loop(decoder_state s, const uint8_t* in_end, uint8_t* output, uint32_t size,
                  uint32_t stop) {
    const uint8_t* in = s.in;
    uint8_t* out = s.out;
    uint32_t control = s.control;
    uint8_t* const out_stop = output + stop;
    // Literal runs are batched only while fewer than size - 11 bytes exist.
    const size_t fast_limit = size > tail_length ? size - tail_length : 0;
    for (;;) {
        // A whole decode ends only in tail mode, below, as the format does.
        if (stop < size && out >= out_stop) return true;
        if (control == 1) {
            if (in_end - in < 4) return false;
            control = load_u32le(in);
            in += 4;
        }
        const size_t produced = size_t(out - output);
        if (control & 1) {
            control >>= 1;
            const size_t available = size_t(in_end - in);
            uint32_t v = 0;
            for (size_t i = 0; i < 4 && i < available; ++i) v |= uint32_t(in[i]) << (8 * i);
            const token_form& f = token_forms.entry[v & 127];
            if (f.token_size > available) return false;
            const uint32_t offset = (v & f.offset_mask) >> f.offset_shift;
            const uint32_t length = ((v >> f.length_shift) & f.length_mask) + f.length_base;
            if (offset < 3 || offset > produced) return false;
            if (length > size - produced) return false;
            in += f.token_size;
            const uint8_t* src = out - offset;
            for (uint32_t k = 0; k < length; ++k) out[k] = src[k];
            out += length;
        } else if (produced < fast_limit) {
            // A run may cross the fast limit; it stays below size - 7.
            const uint32_t run = literal_run[control & 15];
            if (size_t(in_end - in) < run) return false;
            std::memcpy(out, in, run);
            in += run;
            out += run;
            control >>= run;
        } else {
            // Tail mode: every remaining token is a literal.
            while (out < out_stop) {
                if (control == 1) {
                    // The control word is not needed: skip it.
                    if (in_end - in < 4) return false;
                    in += 4;
                    control = 1u << 31;
                }
                if (in == in_end) return false;
                *out++ = *in++;
                control >>= 1;
            }
            return true;
        }
    }
}

}  // namespace detail

// The whole-block decode, as decompress_block was.
inline bool decompress_block(const uint8_t* block, uint64_t block_length, uint8_t* output,
                             uint32_t size) {
    using namespace detail;
    if (block_length < 1) return false;
    const uint32_t header_length = ::block_header_length(block[0]);
    if (block_length < header_length) return false;

    const uint8_t* const in_end = block + block_length;
    uint8_t* const out_end = output + size;
    decoder_state s = {block + header_length, output, 1};

    // The fast loop only where both buffers are long enough for its limits.
    if (size_t(in_end - s.in) >= fast_input_margin && size >= fast_output_margin) {
#ifdef BASELINE_PATTERN_SHUFFLE
        const bool ok = cpu_has_ssse3() ? fast_loop_shuffle(s, in_end, output, out_end)
                                        : fast_loop_plain(s, in_end, output, out_end);
#else
        const bool ok = fast_loop_plain(s, in_end, output, out_end);
#endif
        if (!ok) return false;
    }
    return checked_loop(s, in_end, output, size, size);
}

}  // namespace baseline

#undef BASELINE_PATTERN_SHUFFLE
