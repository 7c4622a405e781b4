#include "packsplit/entry_loading.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/platform/platform.h"
#include "packsplit/decompress_block.h"
#include "common/little_endian.h"

namespace {

// The block header and the first two fields of the content behind it.
constexpr uint32_t head_length = 9 + 8;

struct entry_head {
    uint32_t read = 0;  // bytes of head that were read
    uint8_t bytes[head_length];
};

entry_head read_head(int fd, uint64_t position, uint32_t length) {
    entry_head head;
    const uint32_t wanted = length < head_length ? length : head_length;
    const int64_t got = platform::read_fully_at(fd, head.bytes, wanted, position);
    head.read = got > 0 ? uint32_t(got) : 0;
    return head;
}

bool is_unity_raw(const entry_head& head) {
    return head.read >= 8 && std::memcmp(head.bytes, "UnityRaw", 8) == 0;
}

// Where a framed entry's content starts and how long it is, when the head
// holds its whole header; false otherwise.
bool framed_content(const entry_head& head, uint32_t length, uint32_t& offset, uint32_t& size) {
    if (head.read < 3) return false;
    offset = block_header_length(head.bytes[0]);
    if (head.read < offset) return false;
    size = offset == 9 ? load_u32le(head.bytes + 5) : head.bytes[2];
    return length >= offset;
}

// A stored body whose content is written byte for byte: one that unpacks
// without damage and is not a raw picture (the picture test needs only the
// content's first two fields, which the head holds whenever there are 16
// content bytes).
bool is_plain_stored_body(const entry_head& head, uint32_t length, uint32_t& offset,
                          uint32_t& size) {
    if (is_unity_raw(head)) {
        offset = 0;
        size = length;
    } else if (!framed_content(head, length, offset, size) || (head.bytes[0] & 1) != 0 ||
               length - offset < size) {
        return false;
    }
    if (size < 16) return true;
    if (head.read < offset + 8) return false;
    uint32_t width, height;
    uint8_t fields[16] = {};
    std::memcpy(fields, head.bytes + offset, 8);
    // is_raw_picture looks at the size and the first two fields only.
    return !is_raw_picture(fields, size, width, height);
}

}  // namespace

loaded_entry load_entry(int fd, uint64_t position, uint32_t length, buffer_pool* pool) {
    loaded_entry loaded;
    const entry_head head = read_head(fd, position, length);
    uint32_t offset, size;
    if (is_plain_stored_body(head, length, offset, size)) {
        loaded.read_in_full = true;
        loaded.copy = true;
        loaded.copy_position = position + offset;
        loaded.content.size = size;
        return loaded;
    }
    std::unique_ptr<uint8_t[]> stored(pool ? pool->take(length) : std::unique_ptr<uint8_t[]>(new uint8_t[length]));
    if (platform::read_fully_at(fd, stored.get(), length, position) != int64_t(length)) {
        if (pool) pool->give_back(std::move(stored));
        return loaded;
    }
    loaded.read_in_full = true;
    const uint8_t* const stored_start = stored.get();
    if (pool) {
        const unpack_buffers pooled{[&](uint32_t size) { return pool->take(size); },
                                    [&](std::unique_ptr<uint8_t[]> b) { pool->give_back(std::move(b)); }};
        loaded.content = unpack_entry(std::move(stored), length, pooled);
    } else {
        loaded.content = unpack_entry(std::move(stored), length);
    }
    // A stored body keeps the stored buffer; a decoded one holds only its
    // own (the stored buffer is gone by now).
    if (loaded.content.buffer)
        loaded.held = loaded.content.buffer.get() == stored_start ? length : loaded.content.size;
    return loaded;
}

uint64_t load_cost(int fd, uint64_t position, uint32_t length) {
    const entry_head head = read_head(fd, position, length);
    uint32_t offset, size;
    if (is_plain_stored_body(head, length, offset, size)) return 0;
    if (is_unity_raw(head) || !framed_content(head, length, offset, size) ||
        (head.bytes[0] & 1) == 0 || size > max_decoded_size(length - offset))
        return length;
    return uint64_t(length) + size;
}
