// QuickLZ level-3 block decoder.
//
// The body is a stream of 32-bit control words, each followed by the tokens
// whose flags it carries (bit 0 first; 0 = literal byte, 1 = back-reference;
// the highest set bit is a sentinel). The last 11 output bytes are literals
// in "tail mode", where flags no longer matter and a control word that runs
// out is skipped unread.
//
// Two loops share the decoder state. The fast loop runs while the input has
// at least kFastInputMargin bytes left and the output has room for the
// longest back-reference plus the overrun of its wide moves; inside it no
// step needs a bounds check beyond the offset check per back-reference.
// It copies matches with 16-, 8- or 4-byte moves (by offset) and a whole
// run of literal flags with 16-byte moves; the bytes written past the end of
// a copy are overwritten by what follows. The safe loop finishes the block
// with every read and write checked and copies exactly. Both reject the same
// corrupt bodies (bad offsets, lengths past the output, a body that ends
// early) and produce the same bytes for valid ones.
#include "packsplit/decompress_block.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxMatchLength = 258;
// One back-reference writes at most kMaxMatchLength + 15 bytes (16-byte
// moves may run 15 bytes past its end); a literal run of up to 31 bytes
// writes 32.
constexpr size_t kFastOutputMargin = kMaxMatchLength + 16;
// A control word (4 bytes) and two 16-byte loads for a literal run (a token
// needs only 4).
constexpr size_t kFastInputMargin = 4 + 32;
// Tail mode covers the output bytes from size - 11 on.
constexpr uint32_t kTailLength = 11;

// Literal flags at the bottom of a control word, up to four (index: low
// four bits; odd indices mean a back-reference and are never used).
constexpr uint8_t kLiteralRun[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

inline uint32_t load_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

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

struct token_form_table {
    token_form entry[128];
    constexpr token_form_table() : entry() {
        for (unsigned i = 0; i < 128; ++i) entry[i] = form_of(i);
    }
};
constexpr token_form_table kTokenForms;

// Copies a back-reference front to back with wide moves. Needs offset >= 3,
// and room for length + 15 bytes at dst.
inline void copy_match_fast(uint8_t* dst, uint32_t offset, uint32_t length) {
    const uint8_t* src = dst - offset;
    if (offset >= 16) {
        // Every source chunk lies wholly before its destination.
        for (uint32_t k = 0; k < length; k += 16) move16(dst + k, src + k);
    } else if (offset >= 8) {
        for (uint32_t k = 0; k < length; k += 8) move8(dst + k, src + k);
    } else {
        // Steps of 3 with offset >= 3: each move reads only bytes that are
        // already final; its fourth byte is rewritten by the next move.
        for (uint32_t k = 0; k < length; k += 3) move4(dst + k, src + k);
    }
}

// Decodes the block's body as if into size bytes, but stops once stop bytes
// (stop <= size) are in output, which then needs room for stop +
// kMaxMatchLength bytes only: what the first stop bytes depend on is read,
// nothing further. With stop == size this is the whole decode.
bool decode_block(const uint8_t* block, uint64_t block_length, uint8_t* output, uint32_t size,
                  uint32_t stop) {
    if (block_length < 1) return false;
    const uint32_t header_length = block_header_length(block[0]);
    if (block_length < header_length) return false;

    const uint8_t* in = block + header_length;
    const uint8_t* const in_end = block + block_length;
    uint8_t* out = output;
    uint8_t* const out_stop = output + stop;
    // Literal runs are batched only while fewer than size - 11 bytes exist.
    const size_t fast_limit = size > kTailLength ? size - kTailLength : 0;
    uint32_t control = 1;

    // Fast loop. Both limits are set only when the buffers are long enough,
    // so no pointer before the start of a buffer is ever formed.
    // A decode that stops early takes the safe loop only: its wide moves
    // would write past the smaller output.
    if (stop == size && size_t(in_end - in) >= kFastInputMargin && size >= kFastOutputMargin) {
        const uint8_t* const in_fast_end = in_end - kFastInputMargin;
        uint8_t* const out_fast_end = output + (size - kFastOutputMargin);
        while (in <= in_fast_end && out <= out_fast_end) {
            if (control == 1) {
                control = load_u32le(in);
                in += 4;
            }
            if (control & 1) {
                control >>= 1;
                const uint32_t v = load_u32le(in);
                const token_form& f = kTokenForms.entry[v & 127];
                const uint32_t offset = (v & f.offset_mask) >> f.offset_shift;
                const uint32_t length = ((v >> f.length_shift) & f.length_mask) + f.length_base;
                if (offset < 3 || offset > size_t(out - output)) return false;
                in += f.token_size;
                copy_match_fast(out, offset, length);
                out += length;
            } else {
                // Every literal flag up to the next back-reference or the
                // sentinel at once (a word without sentinel: 16 at a time).
                // Batching in fours, as the format describes, gives the same
                // result here: out is far below the fast limit.
                const uint32_t run = control ? uint32_t(__builtin_ctz(control)) : 16;
                move16(out, in);
                if (run > 16) move16(out + 16, in + 16);
                in += run;
                out += run;
                control >>= run;
            }
        }
    }

    // Safe loop: every read and write checked; copies are exact.
    for (;;) {
        // Only a decode that stops early ends here; the whole decode ends in
        // tail mode, or fails, as it always has.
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
            const token_form& f = kTokenForms.entry[v & 127];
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
            const uint32_t run = kLiteralRun[control & 15];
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
    return decode_block(block, block_length, output, size, size);
}

bool decompress_block_start(const uint8_t* block, uint64_t block_length, uint32_t size,
                            uint8_t* start, uint32_t count) {
    if (count > size || count > kMaxStartLength) return false;
    uint8_t scratch[kMaxStartLength + kMaxMatchLength];
    if (!decode_block(block, block_length, scratch, size, count)) return false;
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
