// The block decoder against the test encoder: what goes in comes out, byte
// for byte. The first input byte chooses the block: bit 0 compressed
// (qlz_compress_level3) or stored (qlz_store), bit 1 the 9-byte header
// rather than the 3-byte one (which the encoder uses only where sizes fit a
// byte), bit 2 how the rest becomes the content: as it stands, or expanded
// by a small copy program so that the content repeats itself at every
// distance and length the token forms cover. The block is unpacked as the
// archive driver unpacks it, from a buffer of exactly its length into one of
// exactly the content's size, so that the sanitizers see any byte read or
// written past either.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "packsplit/entry_content.h"
#include "support/qlz_encoder.h"

namespace {

constexpr size_t max_content = size_t(1) << 20;

// Reads the bytes as a program: an even byte a is followed by one literal
// byte; an odd one by a length byte and an offset byte, and copies
// length + 1 bytes from 1 + (a >> 1 | offset byte << 7) back (clamped to what
// exists), byte by byte, so that copies may overlap what they write.
std::vector<uint8_t> expand(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n && out.size() < max_content) {
        const uint8_t a = p[i++];
        if ((a & 1) == 0) {
            if (i < n) out.push_back(p[i++]);
            continue;
        }
        if (i + 2 > n) break;
        const size_t length = size_t(p[i]) + 1;
        size_t distance = 1 + (size_t(a >> 1) | size_t(p[i + 1]) << 7);
        i += 2;
        if (out.empty()) continue;
        distance = std::min(distance, out.size());
        for (size_t k = 0; k < length && out.size() < max_content; ++k)
            out.push_back(out[out.size() - distance]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool compressed = (data[0] & 1) != 0;
    const bool long_header = (data[0] & 2) != 0;
    const std::vector<uint8_t> content =
        (data[0] & 4) != 0 ? expand(data + 1, size - 1)
                           : std::vector<uint8_t>(data + 1, data + size);

    const std::vector<uint8_t> block = compressed
                                           ? qlz_compress_level3(content.data(), content.size(), long_header)
                                           : qlz_store(content.data(), content.size(), long_header);
    // The header asked for, or the long one where the short one cannot hold the sizes.
    if (long_header && (block[0] & 2) == 0) std::abort();
    if ((block[0] & 1) != uint8_t(compressed)) std::abort();

    std::unique_ptr<uint8_t[]> stored(new uint8_t[block.size()]);
    std::memcpy(stored.get(), block.data(), block.size());
    const entry_content unpacked = unpack_entry(std::move(stored), uint32_t(block.size()));
    if (unpacked.damage != nullptr) std::abort();
    if (unpacked.size != content.size()) std::abort();
    if (!content.empty() && std::memcmp(unpacked.data, content.data(), content.size()) != 0)
        std::abort();
    return 0;
}
