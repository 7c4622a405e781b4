// Block decoder throughput: the decoder against the previous version of
// itself (kept below, unchanged, as the baseline) and against memcpy of the
// same output bytes, all measured in this run with every block held in
// memory. Two sets of blocks:
//  - the QuickLZ performance corpus (blocks made by the reference
//    compressor), the speed figure;
//  - the same contents re-encoded by the test encoder, printed for
//    comparison only: its greedy matches give a different token mix, so it
//    is not a speed corpus.
// Prints MB/s of each decoder and of memcpy, and the ratios new / old and
// new / memcpy.
//
// Usage: decompress_block_bench [corpus_dir] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packsplit/decompress_block.h"
#include "support/qlz_encoder.h"
#include "support/qlz_manifest.h"
#include "support/sha256.h"
#include "support/test_helpers.h"

namespace baseline {

// The decoder as it was before the shuffle pattern copy, the unconditional
// match moves and the branch-free literal runs: a fast loop that branches
// on every flag, 4- and 8-byte moves for offsets below 16.

constexpr uint32_t max_match_length = 258;
// One back-reference writes at most max_match_length + 15 bytes (16-byte
// moves may run 15 bytes past its end); a literal run of up to 31 bytes
// writes 32.
constexpr size_t fast_output_margin = max_match_length + 16;
// A control word (4 bytes) and two 16-byte loads for a literal run (a token
// needs only 4).
constexpr size_t fast_input_margin = 4 + 32;
// Tail mode covers the output bytes from size - 11 on.
constexpr uint32_t tail_length = 11;

// Literal flags at the bottom of a control word, up to four (index: low
// four bits; odd indices mean a back-reference and are never used).
constexpr uint8_t literal_run[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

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
constexpr token_form_table token_forms;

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


bool decompress_block_baseline(const uint8_t* block, uint64_t block_length, uint8_t* output,
                               uint32_t size);

}  // namespace baseline

bool baseline::decompress_block_baseline(const uint8_t* block, uint64_t block_length, uint8_t* output,
                               uint32_t size) {
    if (block_length < 1) return false;
    const uint32_t header_length = block_header_length(block[0]);
    if (block_length < header_length) return false;

    const uint8_t* in = block + header_length;
    const uint8_t* const in_end = block + block_length;
    uint8_t* out = output;
    uint8_t* const out_end = output + size;
    // Literal runs are batched only while fewer than size - 11 bytes exist.
    const size_t fast_limit = size > tail_length ? size - tail_length : 0;
    uint32_t control = 1;

    // Fast loop. Both limits are set only when the buffers are long enough,
    // so no pointer before the start of a buffer is ever formed.
    if (size_t(in_end - in) >= fast_input_margin && size >= fast_output_margin) {
        const uint8_t* const in_fast_end = in_end - fast_input_margin;
        uint8_t* const out_fast_end = out_end - fast_output_margin;
        while (in <= in_fast_end && out <= out_fast_end) {
            if (control == 1) {
                control = load_u32le(in);
                in += 4;
            }
            if (control & 1) {
                control >>= 1;
                const uint32_t v = load_u32le(in);
                const token_form& f = token_forms.entry[v & 127];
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
            while (out < out_end) {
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

namespace {

using decoder_fn = bool (*)(const uint8_t*, uint64_t, uint8_t*, uint32_t);

struct corpus_block {
    std::string name;
    bytes block;
    uint32_t size = 0;
    std::string sha256;
};

// The compressed blocks of a corpus; stored ones hold nothing to decode.
std::vector<corpus_block> load_corpus(const std::string& dir, size_t& stored) {
    std::vector<corpus_block> blocks;
    stored = 0;
    for (const qlz_manifest_row& row : read_qlz_manifest(dir)) {
        if (!(row.flags & 1)) {
            ++stored;
            continue;
        }
        corpus_block b;
        b.name = row.name;
        b.size = row.raw_size;
        b.sha256 = row.sha256;
        b.block = read_file_bytes(dir + "/" + b.name + ".qlz");
        blocks.push_back(std::move(b));
    }
    return blocks;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the copies from being optimised away.
volatile uint8_t g_sink;

// Both decoders must give each block's bytes (checked by sha256) before any
// timing.
bool verify(const std::vector<corpus_block>& blocks, std::vector<bytes>& outputs) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto& b = blocks[i];
        for (decoder_fn decode : {decoder_fn(decompress_block), decoder_fn(baseline::decompress_block_baseline)}) {
            std::fill(outputs[i].begin(), outputs[i].end(), uint8_t(0));
            if (!decode(b.block.data(), b.block.size(), outputs[i].data(), b.size) ||
                sha256_hex(outputs[i].data(), b.size) != b.sha256) {
                std::fprintf(stderr, "%s: decoded bytes do not match (%s decoder)\n", b.name.c_str(),
                             decode == decoder_fn(decompress_block) ? "new" : "old");
                return false;
            }
        }
    }
    return true;
}

struct timings {
    double best_new = 1e30, best_old = 1e30, best_copy = 1e30;
};

double time_decoder(decoder_fn decode, const std::vector<corpus_block>& blocks,
                    std::vector<bytes>& outputs) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!decode(blocks[i].block.data(), blocks[i].block.size(), outputs[i].data(), blocks[i].size))
            std::abort();
    return seconds_since(start);
}

// Best of the repetitions for each, interleaved so that all three see the
// same machine state.
timings measure(const std::vector<corpus_block>& blocks, std::vector<bytes>& outputs,
                int repetitions) {
    std::vector<bytes> copies;
    for (const auto& o : outputs) copies.emplace_back(o.size());
    timings t;
    for (int r = 0; r < repetitions; ++r) {
        t.best_new = std::min(t.best_new, time_decoder(decompress_block, blocks, outputs));
        t.best_old = std::min(t.best_old, time_decoder(baseline::decompress_block_baseline, blocks, outputs));
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < blocks.size(); ++i)
            std::memcpy(copies[i].data(), outputs[i].data(), blocks[i].size);
        t.best_copy = std::min(t.best_copy, seconds_since(start));
        g_sink = copies[r % copies.size()][0];
    }
    return t;
}

void report(const char* title, const std::vector<corpus_block>& blocks, const timings& t) {
    uint64_t total_out = 0, total_in = 0;
    for (const auto& b : blocks) {
        total_out += b.size;
        total_in += b.block.size();
    }
    const double mb = double(total_out) / 1e6;
    const double new_mbs = mb / t.best_new, old_mbs = mb / t.best_old, copy_mbs = mb / t.best_copy;
    std::printf("%s\n", title);
    std::printf("  blocks: %zu, %.1f MB out, %.1f MB in, all verified against their sha256\n",
                blocks.size(), mb, double(total_in) / 1e6);
    std::printf("  decode (new): %.1f MB/s\n", new_mbs);
    std::printf("  decode (old): %.1f MB/s\n", old_mbs);
    std::printf("  memcpy:       %.1f MB/s\n", copy_mbs);
    std::printf("  ratio new/old: %.3f\n", new_mbs / old_mbs);
    std::printf("  ratio new/memcpy: %.3f, old/memcpy: %.3f\n", new_mbs / copy_mbs, old_mbs / copy_mbs);
}

}  // namespace

int main(int argc, char** argv) {
    const bool default_corpus = argc < 2;
    const std::string dir = default_corpus ? test_data_dir() + "/quicklz" : argv[1];
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    std::printf("corpus: %s%s\n", dir.c_str(),
                default_corpus ? " (the test blocks: few and small; pass the reference "
                                 "performance corpus for the speed figure)"
                               : "");
    size_t stored = 0;
    const std::vector<corpus_block> blocks = load_corpus(dir, stored);
    if (blocks.empty()) {
        std::fprintf(stderr, "no compressed blocks in %s (MANIFEST.tsv missing or empty?)\n",
                     dir.c_str());
        return 1;
    }
    if (stored > 0) std::printf("%zu stored blocks left out (nothing to decode)\n", stored);
    std::vector<bytes> outputs;
    for (const auto& b : blocks) outputs.emplace_back(b.size);
    if (!verify(blocks, outputs)) return 1;

    // The same contents through the test encoder (verify left each block's
    // bytes in outputs).
    std::vector<corpus_block> encoded;
    for (size_t i = 0; i < blocks.size(); ++i) {
        corpus_block b;
        b.name = blocks[i].name + " (test encoder)";
        b.size = blocks[i].size;
        b.sha256 = blocks[i].sha256;
        b.block = qlz_compress_level3(outputs[i].data(), outputs[i].size(), true);
        encoded.push_back(std::move(b));
    }
    std::vector<bytes> encoded_outputs;
    for (const auto& b : encoded) encoded_outputs.emplace_back(b.size);
    if (!verify(encoded, encoded_outputs)) return 1;

    std::printf("%d repetitions, best of each\n", repetitions);
    const timings corpus = measure(blocks, outputs, repetitions);
    report(("corpus " + dir + " (speed figure on the reference corpus, target new/old >= 1.40)")
               .c_str(),
           blocks, corpus);
    const timings test_encoder = measure(encoded, encoded_outputs, repetitions);
    report("same contents re-encoded by the test encoder (not a speed corpus: different token mix)",
           encoded, test_encoder);
    return 0;
}
