// decompress_block on arbitrary blocks: the first four input bytes choose
// the output size (bounded the way the archive driver bounds it), the rest
// is the block, header included.
#include <cstdint>
#include <cstring>
#include <vector>

#include "packsplit/decompress_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t wanted;
    std::memcpy(&wanted, data, 4);
    const uint8_t* block = data + 4;
    size_t block_length = size - 4;
    uint64_t body_length = block_length > 9 ? block_length - 9 : 0;
    uint64_t limit = max_decoded_size(body_length);
    if (limit > (64u << 20)) limit = 64u << 20;
    uint32_t out_size = uint32_t(wanted % (limit + 1));
    // Exactly out_size bytes, so that ASan sees every write past the end.
    std::vector<uint8_t> output(out_size);
    decompress_block(block, block_length, output.data(), out_size);
    return 0;
}
