// The run-only deflater on arbitrary bytes cut into arbitrary pieces: the
// joined stream must inflate (with zlib) to exactly the bytes given.
#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/png/run_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1) return 0;
    // The first byte says how many cuts follow, two bytes each.
    const size_t cut_count = input[0] % 8;
    if (size < 1 + 2 * cut_count) return 0;
    const uint8_t* data = input + 1 + 2 * cut_count;
    const size_t data_size = size - 1 - 2 * cut_count;
    std::vector<size_t> cuts;
    for (size_t c = 0; c < cut_count; ++c) {
        const size_t at = size_t(input[1 + 2 * c]) | size_t(input[2 + 2 * c]) << 8;
        cuts.push_back(data_size == 0 ? 0 : at % (data_size + 1));
    }
    std::sort(cuts.begin(), cuts.end());

    std::vector<uint8_t> stream;
    size_t from = 0;
    for (size_t cut : cuts) {
        run_deflate(data + from, cut - from, false, stream);
        from = cut;
    }
    run_deflate(data + from, data_size - from, true, stream);

    std::vector<uint8_t> back(data_size + 1);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    z.next_out = back.data();
    z.avail_out = uInt(back.size());
    const int result = inflate(&z, Z_FINISH);
    const size_t produced = back.size() - z.avail_out;
    inflateEnd(&z);
    if (result != Z_STREAM_END || z.avail_in != 0 || produced != data_size) std::abort();
    if (data_size != 0 && std::memcmp(back.data(), data, data_size) != 0) std::abort();
    return 0;
}
