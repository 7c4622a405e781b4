// decompress_block on arbitrary blocks, sized the way the archive driver
// sizes them: the output is exactly the header's decompressed size, and
// headers that claim more than the body could produce are refused first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packsplit/decompress_block.h"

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
    decompress_block(data, size, output.data(), decompressed_size);
    return 0;
}
