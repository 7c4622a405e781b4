/*
 * Unpacks one stored entry by passing buffer ownership along: raw and stored bodies hand on the
 * incoming buffer, while a compressed body gets a new one. Both unpack_entry overloads end in
 * unpack, which empties stored once it is kept or released, so a non-null pointer afterwards means
 * a release is still due. The picture test works separately, on content already unpacked.
 */
#include "packsplit/entry_content.h"

#include <cstring>
#include <utility>

#include "packsplit/decompress_block.h"
#include "common/little_endian.h"

namespace {

constexpr uint8_t unity_raw[8] = {'U', 'n', 'i', 't', 'y', 'R', 'a', 'w'};

entry_content damaged(const char* why) {
    entry_content c;
    c.damage = why;
    return c;
}

}  // namespace

entry_content unpack_entry(std::unique_ptr<uint8_t[]> stored, uint32_t length) {
    const unpack_buffers plain{
        [](uint32_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size]); },
        [](std::unique_ptr<uint8_t[]>) {}};
    // The release callback takes its buffer by value, so its empty body still frees the memory.
    return unpack_entry(std::move(stored), length, plain);
}

namespace {

// Leaves stored set when the content does not keep it and it was not
// released yet (a damaged entry).
entry_content unpack(std::unique_ptr<uint8_t[]>& stored, uint32_t length,
                     const unpack_buffers& buffers) {
    entry_content content;
    // Must come before the flags are read: 'U' is 0x55, which would pass for a compressed block
    // with a 3-byte header.
    if (length >= 8 && std::memcmp(stored.get(), unity_raw, 8) == 0) {
        content.data = stored.get();
        content.size = length;
        content.buffer = std::move(stored);
        return content;
    }
    if (length == 0) return damaged("block shorter than its header");
    const uint8_t flags = stored[0];
    const uint32_t header_length = block_header_length(flags);
    if (length < header_length) return damaged("block shorter than its header");
    const bool long_header = (flags & 2) != 0;
    // A short header has a single size byte, so it describes at most 255 bytes.
    const uint32_t size = long_header ? load_u32le(stored.get() + 5) : stored[2];
    const uint32_t body_length = length - header_length;

    if ((flags & 1) == 0) {
        // Bytes beyond size are tolerated and stay unused in the buffer.
        if (body_length < size) return damaged("stored body shorter than its decompressed size");
        content.data = stored.get() + header_length;
        content.size = size;
        content.buffer = std::move(stored);
        return content;
    }

    // Checked before allocating, so that a header cannot make us reserve far
    // more memory than the body could fill.
    if (size > max_decoded_size(body_length))
        return damaged("decompressed size larger than its body can produce");
    std::unique_ptr<uint8_t[]> output = buffers.allocate(size);
    bool ok = decompress_block(stored.get(), length, output.get(), size);
    buffers.release(std::move(stored));
    if (!ok) {
        buffers.release(std::move(output));
        return damaged("corrupt compressed body");
    }
    content.data = output.get();
    content.size = size;
    content.buffer = std::move(output);
    return content;
}

}  // namespace

entry_content unpack_entry(std::unique_ptr<uint8_t[]> stored, uint32_t length,
                           const unpack_buffers& buffers) {
    entry_content content = unpack(stored, length, buffers);
    if (stored) buffers.release(std::move(stored));
    return content;
}

bool is_raw_picture(const uint8_t* content, uint32_t n, uint32_t& width, uint32_t& height) {
    // Guards both the field reads and the subtraction below, which would wrap.
    if (n < 16) return false;
    width = load_u32le(content);
    height = load_u32le(content + 4);
    // width * height fits 64 bits; times 4 might not, so compare against
    // the pixel count instead.
    const uint32_t pixel_bytes = n - 16;
    // A 2 x 3 picture has n = 40: 24 pixel bytes, 24 / 4 = 6.
    return pixel_bytes % 4 == 0 && uint64_t(width) * height == pixel_bytes / 4;
}
