#include "packsplit/entry_loading.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/platform.h"
#include "packsplit/decompress_block.h"
#include "packsplit/little_endian.h"

loaded_entry load_entry(int fd, uint64_t position, uint32_t length) {
    loaded_entry loaded;
    std::unique_ptr<uint8_t[]> stored(new uint8_t[length]);
    if (platform::read_fully_at(fd, stored.get(), length, position) != int64_t(length))
        return loaded;
    loaded.read_in_full = true;
    const uint8_t* const stored_start = stored.get();
    loaded.content = unpack_entry(std::move(stored), length);
    // A stored body keeps the stored buffer; a decoded one holds only its
    // own (the stored buffer is gone by now).
    if (loaded.content.buffer)
        loaded.held = loaded.content.buffer.get() == stored_start ? length : loaded.content.size;
    return loaded;
}

uint64_t load_cost(int fd, uint64_t position, uint32_t length) {
    uint8_t head[9];
    const size_t wanted = length < sizeof head ? length : sizeof head;
    const int64_t got = platform::read_fully_at(fd, head, wanted, position);
    if (got < 3 || (head[0] & 1) == 0) return length;
    if (got >= 8 && std::memcmp(head, "UnityRaw", 8) == 0) return length;
    const uint32_t header_length = block_header_length(head[0]);
    if (uint64_t(got) < header_length) return length;
    const uint32_t size = header_length == 9 ? load_u32le(head + 5) : head[2];
    if (size > max_decoded_size(length - header_length)) return length;
    return uint64_t(length) + size;
}
