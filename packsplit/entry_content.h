// Turns a stored archive entry into its content: "UnityRaw" data as stored,
// everything else through the block framing (stored or compressed body).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct entry_content {
    std::unique_ptr<uint8_t[]> buffer;  // owns the bytes data points into
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // Why the entry cannot be unpacked, or nullptr when it can.
    const char* damage = nullptr;
};

// Takes the stored entry (length bytes). A stored body stays in the stored
// buffer (data points past the header); a compressed body is decoded into a
// new buffer and the stored one is released first thing after.
entry_content unpack_entry(std::unique_ptr<uint8_t[]> stored, uint32_t length);

// The same with the buffers in the caller's hands: the decoded content goes
// to a buffer from allocate, and the stored buffer, once it is done with, to
// release.
struct unpack_buffers {
    std::function<std::unique_ptr<uint8_t[]>(uint32_t size)> allocate;
    std::function<void(std::unique_ptr<uint8_t[]>)> release;
};
entry_content unpack_entry(std::unique_ptr<uint8_t[]> stored, uint32_t length,
                           const unpack_buffers& buffers);

// True when content of n bytes is a raw 32-bit picture: n = 16 + width *
// height * 4 exactly, width and height being its first two 32-bit fields.
bool is_raw_picture(const uint8_t* content, uint32_t n, uint32_t& width, uint32_t& height);
