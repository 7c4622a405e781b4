// decompress_block on arbitrary blocks, sized the way the archive driver
// sizes them: the output is exactly the header's decompressed size, and
// headers that claim more than the body could produce are refused first.
// The result is compared with the decoder's previous version, kept for the
// benchmark (bench/decompress_block_baseline.h), and with a plain decoder
// that follows the format one flag at a time: all three must accept or
// refuse the same blocks, and give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/decompress_block_baseline.h"
#include "packsplit/decompress_block.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Every read and write checked, no batching beyond the format's groups of
// four literals, copies one byte at a time.
bool plain_decode(const uint8_t* block, size_t block_length, uint32_t size, std::vector<uint8_t>& out) {
    size_t in = block_header_length(block[0]);
    if (block_length < in) return false;
    const auto left = [&] { return block_length - in; };
    out.clear();
    uint32_t control = 1;
    for (;;) {
        if (control == 1) {
            if (left() < 4) return false;
            control = le32(block + in);
            in += 4;
        }
        if (control & 1) {
            control >>= 1;
            if (left() < 1) return false;
            const uint8_t b0 = block[in];
            const size_t token_size = (b0 & 3) == 0 ? 1 : (b0 & 3) != 3 ? 2 : (b0 & 127) != 3 ? 3 : 4;
            if (left() < token_size) return false;
            uint32_t v = 0;
            for (size_t i = 0; i < token_size; ++i) v |= uint32_t(block[in + i]) << (8 * i);
            in += token_size;
            uint32_t offset, length;
            if (token_size == 1) {
                offset = v >> 2, length = 3;
            } else if (token_size == 2 && (v & 3) == 1) {
                offset = v >> 2, length = 3;
            } else if (token_size == 2) {
                offset = v >> 6, length = ((v >> 2) & 15) + 3;
            } else if (token_size == 3) {
                offset = v >> 7, length = ((v >> 2) & 31) + 2;
            } else {
                offset = v >> 15, length = ((v >> 7) & 255) + 3;
            }
            if (offset < 3 || offset > out.size() || length > size - out.size()) return false;
            for (uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - offset]);
        } else if (size >= 11 && out.size() < size - 11) {
            int run = 0;
            while (run < 4 && ((control >> run) & 1) == 0) ++run;
            if (left() < size_t(run)) return false;
            out.insert(out.end(), block + in, block + in + run);
            in += run;
            control >>= run;
        } else {
            while (out.size() < size) {
                if (control == 1) {
                    if (left() < 4) return false;
                    in += 4;
                    control = 1u << 31;
                }
                if (left() < 1) return false;
                out.push_back(block[in++]);
                control >>= 1;
            }
            return true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint32_t header_length = block_header_length(data[0]);
    if (size < header_length) return 0;
    uint32_t width = header_length == 9 ? 4 : 1;
    uint32_t decompressed_size = 0;
    for (uint32_t i = 0; i < width; ++i) decompressed_size |= uint32_t(data[1 + width + i]) << (8 * i);
    if (decompressed_size > max_decoded_size(size - header_length)) return 0;
    // Exactly decompressed_size bytes, so that ASan sees every write past the end.
    std::vector<uint8_t> output(decompressed_size);
    const bool ok = decompress_block(data, size, output.data(), decompressed_size);
    std::vector<uint8_t> previous(decompressed_size);
    const bool previous_ok =
        baseline::decompress_block(data, size, previous.data(), decompressed_size);
    std::vector<uint8_t> expected;
    const bool expected_ok = plain_decode(data, size, decompressed_size, expected);
    if (ok != previous_ok || ok != expected_ok) std::abort();
    if (ok && (expected.size() != output.size() ||
               (!output.empty() && (std::memcmp(output.data(), expected.data(), output.size()) != 0 ||
                                    std::memcmp(output.data(), previous.data(), output.size()) != 0))))
        std::abort();
    return 0;
}
