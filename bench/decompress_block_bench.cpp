// Block decoder throughput against memcpy of the same output bytes, both
// measured in this run over a corpus of QuickLZ blocks (all held in memory).
// Prints which corpus it used, MB/s of each and the ratio decoder / memcpy.
//
// Usage: decompress_block_bench [corpus_dir] [repetitions]
//
// corpus_dir holds NAME.qlz blocks and a MANIFEST.tsv in the format of
// tests/data/quicklz, the default: the decoder's test blocks, 1.3 MB out in
// all, most of it one text block. Give a larger corpus of real data for a
// figure that stands for real archives.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packsplit/decompress_block.h"
#include "support/qlz_manifest.h"
#include "support/sha256.h"
#include "support/test_helpers.h"

namespace {

struct corpus_block {
    std::string name;
    bytes block;
    uint32_t size = 0;
    std::string sha256;
};

// The compressed blocks of the corpus. Stored ones (flags bit 0 clear) are
// counted in `stored` and left out: their body is copied, never decoded.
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

}  // namespace

int main(int argc, char** argv) {
    const bool default_corpus = argc < 2;
    const std::string dir = default_corpus ? test_data_dir() + "/quicklz" : argv[1];
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    std::printf("corpus: %s%s\n", dir.c_str(),
                default_corpus ? " (the test blocks; pass a directory to use a larger corpus)" : "");
    size_t stored = 0;
    const std::vector<corpus_block> blocks = load_corpus(dir, stored);
    if (blocks.empty()) {
        std::fprintf(stderr, "no compressed blocks in %s (MANIFEST.tsv missing or empty?)\n",
                     dir.c_str());
        return 1;
    }
    if (stored > 0) std::printf("%zu stored blocks left out (nothing to decode)\n", stored);
    uint64_t total_out = 0, total_in = 0;
    std::vector<bytes> outputs, copies;
    for (const auto& b : blocks) {
        outputs.emplace_back(b.size);
        copies.emplace_back(b.size);
        total_out += b.size;
        total_in += b.block.size();
    }

    // Correctness once, before any timing.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto& b = blocks[i];
        if (!decompress_block(b.block.data(), b.block.size(), outputs[i].data(), b.size) ||
            sha256_hex(outputs[i].data(), b.size) != b.sha256) {
            std::fprintf(stderr, "%s: decoded bytes do not match the manifest\n", b.name.c_str());
            return 1;
        }
    }

    // Best of the repetitions for each, interleaved so that both see the
    // same machine state.
    double best_decode = 1e30, best_copy = 1e30;
    for (int r = 0; r < repetitions; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < blocks.size(); ++i)
            if (!decompress_block(blocks[i].block.data(), blocks[i].block.size(),
                                  outputs[i].data(), blocks[i].size))
                return 1;
        best_decode = std::min(best_decode, seconds_since(start));

        start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < blocks.size(); ++i)
            std::memcpy(copies[i].data(), outputs[i].data(), blocks[i].size);
        best_copy = std::min(best_copy, seconds_since(start));
        g_sink = copies[r % copies.size()][0];
    }

    const double mb = double(total_out) / 1e6;
    const double decode_mbs = mb / best_decode, copy_mbs = mb / best_copy;
    std::printf("blocks: %zu, %.1f MB out, %.1f MB in, %d repetitions (best of each)\n",
                blocks.size(), mb, double(total_in) / 1e6, repetitions);
    std::printf("all blocks verified against their sha256\n");
    std::printf("decode: %.1f MB/s\n", decode_mbs);
    std::printf("memcpy: %.1f MB/s\n", copy_mbs);
    // The target is set for real data. The test blocks are few, mostly tiny,
    // and small enough to stay in cache, which flatters memcpy far more than
    // the decoder: their ratio is not one to hold against it.
    std::printf("ratio decode/memcpy: %.3f (%s)\n", decode_mbs / copy_mbs,
                default_corpus ? "test blocks: not comparable with the target of 0.100 for real data"
                               : "target >= 0.100");
    return 0;
}
