// Block decoder throughput: the decoder against the previous version of
// itself (bench/decompress_block_baseline.h, unchanged, as the baseline) and
// against memcpy of the same output bytes, all measured in this run with
// every block held in memory. Two sets of blocks:
//  - the QuickLZ performance corpus (blocks made by the reference
//    compressor), the speed figure;
//  - the same contents re-encoded by the test encoder, printed for
//    comparison only: its greedy matches give a different token mix, so it
//    is not a speed corpus.
// Each round decodes the whole set with both decoders (in alternating order)
// and copies it once; the figures are medians over the rounds with their
// minimum and maximum, and the speed-up is the median of the per-round
// ratios old time / new time, so that a slow stretch of the machine slows
// both sides of a ratio alike.
//
// Usage: decompress_block_bench [corpus_dir] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/decompress_block_baseline.h"
#include "packsplit/decompress_block.h"
#include "support/qlz_encoder.h"
#include "support/qlz_manifest.h"
#include "support/sha256.h"
#include "support/test_helpers.h"

namespace {

// The speed-up over the baseline that the decoder is held to.
constexpr double target_ratio = 1.15;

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
        for (decoder_fn decode : {decoder_fn(decompress_block), decoder_fn(baseline::decompress_block)}) {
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

double time_decoder(decoder_fn decode, const std::vector<corpus_block>& blocks,
                    std::vector<bytes>& outputs) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!decode(blocks[i].block.data(), blocks[i].block.size(), outputs[i].data(), blocks[i].size))
            std::abort();
    return seconds_since(start);
}

// Seconds per round of each.
struct timings {
    std::vector<double> new_decoder, old_decoder, copy;
};

timings measure(const std::vector<corpus_block>& blocks, std::vector<bytes>& outputs, int rounds) {
    std::vector<bytes> copies;
    for (const auto& o : outputs) copies.emplace_back(o.size());
    timings t;
    // One round of each first, not counted: the caches and the processor's
    // clock settle.
    time_decoder(decompress_block, blocks, outputs);
    time_decoder(baseline::decompress_block, blocks, outputs);
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            t.new_decoder.push_back(time_decoder(decompress_block, blocks, outputs));
            t.old_decoder.push_back(time_decoder(baseline::decompress_block, blocks, outputs));
        } else {
            t.old_decoder.push_back(time_decoder(baseline::decompress_block, blocks, outputs));
            t.new_decoder.push_back(time_decoder(decompress_block, blocks, outputs));
        }
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < blocks.size(); ++i)
            std::memcpy(copies[i].data(), outputs[i].data(), blocks[i].size);
        t.copy.push_back(seconds_since(start));
        g_sink = copies[size_t(r) % copies.size()][0];
    }
    return t;
}

// Median, minimum and maximum.
struct spread {
    double median, min, max;
};

spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

// MB/s from seconds per round: the slowest round gives the minimum.
spread throughput(double mb, const std::vector<double>& seconds) {
    const spread s = spread_of(seconds);
    return {mb / s.median, mb / s.max, mb / s.min};
}

void report(const char* title, const std::vector<corpus_block>& blocks, const timings& t,
            bool judge) {
    uint64_t total_out = 0, total_in = 0;
    for (const auto& b : blocks) {
        total_out += b.size;
        total_in += b.block.size();
    }
    const double mb = double(total_out) / 1e6;
    std::vector<double> speedup, new_vs_copy, old_vs_copy;
    for (size_t r = 0; r < t.new_decoder.size(); ++r) {
        speedup.push_back(t.old_decoder[r] / t.new_decoder[r]);
        new_vs_copy.push_back(t.copy[r] / t.new_decoder[r]);
        old_vs_copy.push_back(t.copy[r] / t.old_decoder[r]);
    }
    const auto line = [](const char* what, const spread& s, bool is_ratio) {
        if (is_ratio)
            std::printf("  %-18s median %.3f (min %.3f, max %.3f)\n", what, s.median, s.min, s.max);
        else
            std::printf("  %-18s median %.1f MB/s (min %.1f, max %.1f)\n", what, s.median, s.min,
                        s.max);
    };
    std::printf("%s\n", title);
    std::printf("  blocks: %zu, %.1f MB out, %.1f MB in, all verified against their sha256\n",
                blocks.size(), mb, double(total_in) / 1e6);
    line("decode (new):", throughput(mb, t.new_decoder), false);
    line("decode (old):", throughput(mb, t.old_decoder), false);
    line("memcpy:", throughput(mb, t.copy), false);
    const spread ratio = spread_of(speedup);
    line("ratio new/old:", ratio, true);
    line("ratio new/memcpy:", spread_of(new_vs_copy), true);
    line("ratio old/memcpy:", spread_of(old_vs_copy), true);
    if (judge)
        std::printf("  target new/old >= %.2f (median of the rounds): %s\n", target_ratio,
                    ratio.median >= target_ratio ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const bool default_corpus = argc < 2;
    const std::string dir = default_corpus ? test_data_dir() + "/quicklz" : argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 31;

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

    std::printf("%d rounds; medians over the rounds, minimum and maximum in brackets\n", rounds);
    const timings corpus = measure(blocks, outputs, rounds);
    report(("corpus " + dir +
            (default_corpus ? " (small blocks that stay in cache: not the speed figure)"
                            : " (the speed figure)"))
               .c_str(),
           blocks, corpus, !default_corpus);
    const timings test_encoder = measure(encoded, encoded_outputs, rounds);
    report("same contents re-encoded by the test encoder (not a speed corpus: different token mix)",
           encoded, test_encoder, false);
    return 0;
}
