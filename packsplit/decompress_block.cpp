// QuickLZ level-3 block decoder.
//
// The body is a stream of 32-bit control words, each followed by the tokens
// whose flags it carries (bit 0 first; 0 = literal byte, 1 = back-reference;
// the highest set bit is a sentinel). The last 11 output bytes are literals
// in "tail mode", where flags no longer matter and a control word that runs
// out is skipped unread.
//
// Two loops share the decoder state. The fast loop runs while the input and
// the output are both far enough from their ends that whole steps fit (a
// step: a control word when one is due, the run of literal flags in front of
// the next back-reference, and that back-reference, each with the overrun of
// its wide moves); it counts how many steps fit and looks at the limits again
// only when they are used up, so a step needs no bounds check beyond the
// offset check of its back-reference. The safe loop finishes the block with
// every read and write checked and copies exactly. Both reject the same
// corrupt bodies (bad offsets, lengths past the output, a body that ends
// early) and produce the same bytes for valid ones.
//
// Where the fast loop spends its time. The position of every token depends
// on the size of the token before it, which is known only once that token's
// first byte is loaded: a load and a table lookup per token, one after the
// other. Inside a control word the fast loop takes the next token's bytes
// out of an 8-byte load made at the one position that does not depend on
// that size (the current token's second byte, plus the literal run between
// the two, which the control word gives): the next token is that load
// shifted by the current token's size, so the chain from token to token is
// a table lookup and a shift. The load comes before the current token's
// copy, so that when a branch in the copy goes the unexpected way (a long
// back-reference among short ones), the work redone after it does not
// include the next token. A control word that runs out (its tokens done)
// breaks the chain: the next word is read as it comes.
//
// Literal runs are copied with one or two 16-byte moves, whether the run is
// empty or not. A back-reference's first 32 bytes are made from two 16-byte
// loads before its destination, put in order by byte shuffles chosen by the
// offset (a repeated pattern for offsets below 16, the bytes as they stand
// from 32 on), so that offsets of every size take the same path without a
// branch; longer back-references go on in 64-byte steps. The bytes written
// past the end of a copy are overwritten by what follows.
//
// The shuffle is SSSE3. The build targets plain x86-64, so the fast loop
// exists twice, with and without the shuffle, and the processor picks one at
// run time (unless the compiler already assumes SSSE3); without it (and on
// other processors) offsets below 16 use small overlapping moves, and the
// offsets take separate paths.
#include "packsplit/decompress_block.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/checks.h"
#include "common/little_endian.h"

// PACKSPLIT_PLAIN_COPIES builds the portable copies only, as on other
// processors, so that they can be tested and fuzzed on x86 too.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(PACKSPLIT_PLAIN_COPIES)
#include <immintrin.h>
#define PACKSPLIT_PATTERN_SHUFFLE 1
#endif

namespace {

constexpr uint32_t max_match_length = 258;
// The longest literal run in front of a back-reference: 30 literal flags,
// the back-reference flag, the sentinel at bit 31. (A run of 31 fills a word
// and reaches its sentinel.)
constexpr uint32_t max_run_before_match = 30;
// The most bytes a back-reference copy writes from its destination on:
// max(32, length + 63) with the shuffle, max(32, length + 15) without.
constexpr size_t max_match_write = max_match_length + 63;
// A fast step, from where it starts, writes a literal run of r <= 30 bytes
// as one or two 16-byte moves (bytes 0 to 31) and then, from r on, a
// back-reference: every byte written lies below 30 + max_match_write = 351,
// inside the margin of 352. It moves out on by at most 30 + 258. A step
// that ends at the sentinel writes 32 bytes and moves on by 31.
constexpr size_t step_output_margin = max_run_before_match + max_match_write + 1;
// A fast step reads, from where it starts, a control word when one is due
// (bytes 0 to 3), a literal run loaded as 16 or 32 bytes after it (bytes up
// to 35), and, when a back-reference follows, its token behind the run and
// an 8-byte load for the token after that, from the token's second byte
// plus the literal run in between. The two runs and the back-reference flag
// between them are flags of one word, 31 at most, so that load ends before
// byte 4 + 31 + 8 = 43 (it is made even where the word ends after the
// back-reference). A step that follows a back-reference starts right after
// that back-reference's token and has no control word and one flag fewer to
// go. A step moves in on by at most 4 + 30 + 4 = 38.
constexpr size_t step_input_margin = 43;
// Tail mode covers the output bytes from size - 11 on.
constexpr uint32_t tail_length = 11;

// Literal flags at the bottom of a control word, up to four (index: low
// four bits; odd indices mean a back-reference and are never used).
constexpr uint8_t literal_run[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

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

constexpr token_form form_of(unsigned low7) {
    switch (low7 & 3) {
        case 0: return {1, 2, 0, 0, 0xFF, 3};
        case 1: return {2, 2, 0, 0, 0xFFFF, 3};
        case 2: return {2, 6, 2, 15, 0xFFFF, 3};
        default:
            if (low7 != 3) return {3, 7, 2, 31, 0xFFFFFF, 2};
            return {4, 15, 7, 255, 0xFFFFFFFF, 3};
    }
}

// Beside the fields: the shift in bits that takes the bytes loaded from a
// token's second byte on to the byte after the token, 8 * (size - 1).
struct token_form_table {
    token_form entry[128];
    uint8_t next_shift[128];
    constexpr token_form_table() : entry(), next_shift() {
        for (unsigned i = 0; i < 128; ++i) {
            entry[i] = form_of(i);
            next_shift[i] = uint8_t(8 * (entry[i].token_size - 1));
        }
    }
};
constexpr token_form_table token_forms;

// A literal run of up to 31 bytes, as one or two 16-byte moves (32 bytes
// read and written at most).
inline void copy_literals(uint8_t* out, const uint8_t* in, uint32_t run) {
    move16(out, in);
    if (run > 16) move16(out + 16, in + 16);
}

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

// Any offset >= 3 without the shuffle: max(32, length + 15) bytes written.
inline void copy_match_plain(uint8_t* dst, uint32_t offset, uint32_t length) {
    if (offset >= 16) {
        copy_match_long_offset(dst, offset, length);
    } else {
        copy_match_short_offset_plain(dst, offset, length);
    }
}

#ifdef PACKSPLIT_PATTERN_SHUFFLE
// The shuffles that make a back-reference's first 32 bytes out of the two
// 16-byte loads a (from dst - offset) and b (from dst - offset + 16), by
// c = min(offset, 32); an index of 0x80 gives a zero byte, so that the two
// halves of the second chunk can be joined with an OR.
//  - c < 16: the c bytes before dst repeat: byte i is a[i % c].
//  - 16 <= c < 32: the first chunk is a as it stands; byte i of the second
//    is dst[16 + i - c], which is b[i] for i < c - 16 (still before dst) and
//    the first chunk's byte i - (c - 16), a[i - c + 16], after that.
//  - c = 32: a and b as they stand.
// For offsets below 16, step is the largest multiple of the offset that
// fits in 16, the distance at which the first chunk repeats.
struct pattern_table {
    uint8_t first[33][16];
    uint8_t second_from_a[33][16];
    uint8_t second_from_b[33][16];
    uint8_t step[16];
    constexpr pattern_table() : first(), second_from_a(), second_from_b(), step() {
        for (unsigned c = 3; c <= 32; ++c) {
            for (unsigned i = 0; i < 16; ++i) {
                first[c][i] = uint8_t(c < 16 ? i % c : i);
                second_from_a[c][i] = 0x80;
                second_from_b[c][i] = 0x80;
                if (c < 16) {
                    second_from_a[c][i] = uint8_t((16 + i) % c);
                } else if (i + 16 < c) {
                    second_from_b[c][i] = uint8_t(i);
                } else {
                    second_from_a[c][i] = uint8_t(i + 16 - c);
                }
            }
        }
        for (unsigned d = 3; d < 16; ++d) step[d] = uint8_t(16 - 16 % d);
    }
};
constexpr pattern_table pattern_tables;

inline __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Any offset >= 3 with the shuffle. The two loads read the 32 bytes from
// dst - offset on, before anything is stored; those that lie at dst or
// after (offsets below 32) are inside the output by the caller's margin and
// left out by the shuffles. From byte 32 on: for offsets of 16 and more,
// 16-byte moves from offset bytes back, in program order after the stores
// they may read; below 16, the first chunk stored at every multiple of its
// step. Writes at most max(32, length + 63) bytes at dst.
__attribute__((target("ssse3"))) inline void copy_match_shuffle(uint8_t* dst, uint32_t offset,
                                                                uint32_t length) {
    const uint32_t c = std::min<uint32_t>(offset, 32);
    const __m128i a = load128(dst - offset);
    const __m128i b = load128(dst - offset + 16);
    const __m128i first = _mm_shuffle_epi8(a, load128(pattern_tables.first[c]));
    const __m128i second_a = _mm_shuffle_epi8(a, load128(pattern_tables.second_from_a[c]));
    const __m128i second_b = _mm_shuffle_epi8(b, load128(pattern_tables.second_from_b[c]));
    const __m128i second = _mm_or_si128(second_a, second_b);
    store128(dst, first);
    store128(dst + 16, second);
    if (length <= 32) return;
    if (offset >= 16) {
        const uint8_t* src = dst - offset;
        for (uint32_t k = 32; k < length; k += 64) {
            move16(dst + k, src + k);
            move16(dst + k + 16, src + k + 16);
            move16(dst + k + 32, src + k + 32);
            move16(dst + k + 48, src + k + 48);
        }
    } else {
        // 2 * step <= 32: the chunks from there on meet the two above.
        const uint32_t step = pattern_tables.step[offset];
        for (uint32_t k = 2 * step; k < length; k += 4 * step) {
            store128(dst + k, first);
            store128(dst + k + step, first);
            store128(dst + k + 2 * step, first);
            store128(dst + k + 3 * step, first);
        }
    }
}
#endif

struct decoder_state {
    const uint8_t* in;
    uint8_t* out;
    uint32_t control;
};

// How many fast steps fit from in and out on: each reads and writes within
// its margins from where it starts and moves on by less than them, so step
// k (from 0) starts at most k margins further on.
inline size_t steps_that_fit(const uint8_t* in, const uint8_t* in_end, const uint8_t* out,
                             const uint8_t* out_end) {
    const size_t in_room = size_t(in_end - in), out_room = size_t(out_end - out);
    if (in_room < step_input_margin || out_room < step_output_margin) return 0;
    return std::min((in_room - step_input_margin) / step_input_margin,
                    (out_room - step_output_margin) / step_output_margin) +
           1;
}

// The fast loop (see the top of the file). Returns false on a bad offset;
// otherwise leaves the state where the checked loop takes over, at a token
// boundary. Taking literals in whole runs, where the encoder batches them in
// fours, gives the same bytes: tail mode only matters near the output's end,
// and the output margin keeps out far below the point where it starts.
template <bool use_shuffle>
__attribute__((always_inline)) inline bool fast_loop(decoder_state& s, const uint8_t* in_end,
                                                     uint8_t* output, uint8_t* out_end) {
    const uint8_t* in = s.in;
    uint8_t* out = s.out;
    uint32_t control = s.control;
    size_t steps = 0;
    for (;;) {
        // A step from a literal flag or a control word that is due.
        if (steps == 0 && (steps = steps_that_fit(in, in_end, out, out_end)) == 0) break;
        --steps;
        if (control == 1) {
            control = load_u32le(in);
            // A word of exactly 1 has a back-reference flag and no sentinel;
            // after the back-reference every flag is a literal. Rare enough
            // to leave to the checked loop, which reads the word again.
            if (control == 1) break;
            in += 4;
        }
        // Every literal flag up to the next back-reference or the sentinel
        // (a word of 0, without sentinel: 31 at a time), possibly none.
        const uint32_t run = uint32_t(__builtin_ctz(control | 0x80000000u));
        PARTSUITE_ASSERT(in_end - in >= 32 && out_end - out >= 32);
        copy_literals(out, in, run);
        in += run;
        out += run;
        control >>= run;
        // 1: the sentinel, a new word comes next; 0: no back-reference ever.
        if (control <= 1) continue;

        // Back-references and the literal runs between them, while the
        // word lasts: the token at `token`, its first four bytes in v.
        control >>= 1;
        const uint8_t* token = in;
        PARTSUITE_ASSERT(in_end - token >= 4);
        uint32_t v = load_u32le(token);
        for (;;) {
            const unsigned low7 = v & 127;
            const token_form& f = token_forms.entry[low7];
            const uint32_t offset = (v & f.offset_mask) >> f.offset_shift;
            const uint32_t length = ((v >> f.length_shift) & f.length_mask) + f.length_base;
            // control >= 1 here. The next flag is a back-reference after
            // next_run literals, unless the sentinel comes first (or is
            // next: control = 1, next_run = 0), which ends the word.
            const uint32_t next_run = uint32_t(__builtin_ctz(control));
            // The next token starts next_run bytes after this one ends; the
            // load starts at this token's second byte, wherever it ends. It
            // is made before the copy, so that a mispredicted branch in the
            // copy does not throw it away, and whether or not the word goes
            // on (the margin covers it).
            PARTSUITE_ASSERT(next_run <= max_run_before_match &&
                             in_end - (token + 1 + next_run) >= 8);
            const uint32_t next_v =
                uint32_t(load_u64le(token + 1 + next_run) >> token_forms.next_shift[low7]);
            if (offset < 3 || offset > size_t(out - output)) return false;
            PARTSUITE_ASSERT(length <= max_match_length &&
                             out_end - out >= std::max<ptrdiff_t>(32, ptrdiff_t(length) + 63));
#ifdef PACKSPLIT_PATTERN_SHUFFLE
            if constexpr (use_shuffle) {
                copy_match_shuffle(out, offset, length);
            } else {
                copy_match_plain(out, offset, length);
            }
#else
            copy_match_plain(out, offset, length);
#endif
            out += length;
            in = token + f.token_size;
            if ((control >> next_run) == 1 || steps == 0) break;
            --steps;
            PARTSUITE_ASSERT(in_end - in >= 32 && out_end - out >= 32);
            copy_literals(out, in, next_run);
            in += next_run;
            out += next_run;
            control >>= next_run + 1;
            token = in;
            v = next_v;
        }
    }
    s = {in, out, control};
    return true;
}

bool fast_loop_plain(decoder_state& s, const uint8_t* in_end, uint8_t* output, uint8_t* out_end) {
    return fast_loop<false>(s, in_end, output, out_end);
}

#ifdef PACKSPLIT_PATTERN_SHUFFLE
__attribute__((target("ssse3"))) bool fast_loop_shuffle(decoder_state& s, const uint8_t* in_end,
                                                        uint8_t* output, uint8_t* out_end) {
    return fast_loop<true>(s, in_end, output, out_end);
}

bool cpu_has_ssse3() {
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
bool checked_loop(decoder_state s, const uint8_t* in_end, uint8_t* output, uint32_t size,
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

}  // namespace

bool decompress_block(const uint8_t* block, uint64_t block_length, uint8_t* output,
                      uint32_t size) {
    if (block_length < 1) return false;
    const uint32_t header_length = block_header_length(block[0]);
    if (block_length < header_length) return false;

    const uint8_t* const in_end = block + block_length;
    uint8_t* const out_end = output + size;
    decoder_state s = {block + header_length, output, 1};

    // The fast loop only where both buffers are long enough for one step.
    if (size_t(in_end - s.in) >= step_input_margin && size >= step_output_margin) {
#ifdef PACKSPLIT_PATTERN_SHUFFLE
        const bool ok = cpu_has_ssse3() ? fast_loop_shuffle(s, in_end, output, out_end)
                                        : fast_loop_plain(s, in_end, output, out_end);
#else
        const bool ok = fast_loop_plain(s, in_end, output, out_end);
#endif
        if (!ok) return false;
    }
    return checked_loop(s, in_end, output, size, size);
}

bool decompress_block_start(const uint8_t* block, uint64_t block_length, uint32_t size,
                            uint8_t* start, uint32_t count) {
    if (count > size || count > max_start_length) return false;
    if (block_length < 1) return false;
    const uint32_t header_length = block_header_length(block[0]);
    if (block_length < header_length) return false;
    // The checked loop alone, stopped after count bytes: a back-reference
    // that ends past them still lands inside the scratch.
    uint8_t scratch[max_start_length + max_match_length];
    const decoder_state s = {block + header_length, scratch, 1};
    if (!checked_loop(s, block + block_length, scratch, size, count)) return false;
    if (count != 0) std::memcpy(start, scratch, count);  // start may be null for none
    return true;
}

// Soundness: every output byte is written by exactly one token, and tokens
// occupy disjoint body bytes (control words and skipped words only add body
// bytes). A literal turns 1 body byte into 1 output byte; a back-reference of
// t body bytes yields at most 3 (t = 1), 18 (t = 2), 33 (t = 3) or 258
// (t = 4) bytes, so no token yields more than 258 / 4 = 64.5 output bytes per
// body byte it occupies. Hence size <= 64.5 * body_length, and since size is
// a whole number, size <= floor(129 * body_length / 2).
uint64_t max_decoded_size(uint64_t body_length) {
    if (body_length > UINT64_MAX / 129) return UINT64_MAX;
    return body_length * 129 / 2;
}
