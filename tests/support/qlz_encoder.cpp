// A small greedy QuickLZ level-3 compressor: a hash table of 3-byte
// sequences finds match candidates, each match is written in the shortest
// token form that holds it, and the last 11 bytes are plain literals so that
// the decoder's tail mode reproduces them exactly.
#include "support/qlz_encoder.h"

#include <cstring>

namespace {

constexpr uint8_t compressed_flags = 0x4D;  // compressed, level 3 in bits 2-3, bit 6
constexpr uint8_t stored_flags = 0x4C;
constexpr uint8_t long_header_flag = 0x02;
constexpr size_t tail_length = 11;
constexpr size_t min_match = 3;
constexpr size_t max_match = 258;
constexpr size_t max_offset = 131071;
constexpr int hash_bits = 16;
constexpr uint32_t sentinel_bit = 1u << 31;
constexpr int flags_per_word = 31;

uint32_t hash3(const uint8_t* p) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - hash_bits);
}

void put_u32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Header in front of a body: flags, then stored size and content size in 1
// or 4 bytes each. The short form is used only when both fit in one byte.
std::vector<uint8_t> with_header(uint8_t flags, const std::vector<uint8_t>& body, size_t n,
                                 bool long_header) {
    const bool short_fits = 3 + body.size() <= 255 && n <= 255;
    const bool use_long = long_header || !short_fits;
    const size_t width = use_long ? 4 : 1;
    const size_t total = 1 + 2 * width + body.size();
    std::vector<uint8_t> block(total);
    block[0] = uint8_t(flags | (use_long ? long_header_flag : 0));
    for (size_t i = 0; i < width; ++i) {
        block[1 + i] = uint8_t(total >> (8 * i));
        block[1 + width + i] = uint8_t(n >> (8 * i));
    }
    if (!body.empty()) std::memcpy(block.data() + 1 + 2 * width, body.data(), body.size());
    return block;
}

// Collects tokens and their flags; a control word is reserved in front of
// every 31 tokens and filled in once its flags are known.
class body_writer {
public:
    void literal(uint8_t byte) {
        flag(0);
        body_.push_back(byte);
    }

    void match(size_t offset, size_t length) {
        flag(1);
        if (length == 3 && offset <= 63) {
            emit(uint32_t(offset << 2), 1);
        } else if (length == 3 && offset <= 16383) {
            emit(uint32_t(offset << 2 | 1), 2);
        } else if (length <= 18 && offset <= 1023) {
            emit(uint32_t(offset << 6 | (length - 3) << 2 | 2), 2);
        } else if (length <= 33) {
            emit(uint32_t(offset << 7 | (length - 2) << 2 | 3), 3);
        } else {
            emit(uint32_t(offset << 15 | (length - 3) << 7 | 3), 4);
        }
    }

    std::vector<uint8_t> finish() {
        if (!reserved_) reserve();  // an empty body still holds one control word
        close_word();
        return std::move(body_);
    }

private:
    void flag(uint32_t bit) {
        if (reserved_ && count_ == flags_per_word) close_word();
        if (!reserved_) reserve();
        flags_ |= bit << count_;
        ++count_;
    }

    void reserve() {
        word_at_ = body_.size();
        body_.resize(body_.size() + 4);
        reserved_ = true;
        flags_ = 0;
        count_ = 0;
    }

    void close_word() {
        put_u32le(body_.data() + word_at_, sentinel_bit | flags_);
        reserved_ = false;
    }

    void emit(uint32_t token, int bytes) {
        for (int i = 0; i < bytes; ++i) body_.push_back(uint8_t(token >> (8 * i)));
    }

    std::vector<uint8_t> body_;
    size_t word_at_ = 0;
    bool reserved_ = false;
    uint32_t flags_ = 0;
    int count_ = 0;
};

size_t match_length(const uint8_t* data, size_t candidate, size_t at, size_t limit) {
    size_t length = 0;
    while (at + length < limit && length < max_match && data[candidate + length] == data[at + length])
        ++length;
    return length;
}

}  // namespace

std::vector<uint8_t> qlz_compress_level3(const uint8_t* data, size_t n, bool long_header) {
    body_writer writer;
    // Matches must end before the tail, which the decoder copies literally.
    const size_t match_end_limit = n > tail_length ? n - tail_length : 0;
    std::vector<int64_t> table(size_t(1) << hash_bits, -1);
    size_t i = 0;
    while (i < n) {
        size_t best_length = 0, best_offset = 0;
        if (i + min_match <= match_end_limit) {
            const uint32_t h = hash3(data + i);
            // The latest position with the same hash, and three back, which
            // catches runs whose period (1 or 3) is too short for the table.
            const int64_t candidates[2] = {table[h], int64_t(i) - 3};
            for (int64_t c : candidates) {
                if (c < 0 || i - size_t(c) < 3 || i - size_t(c) > max_offset) continue;
                const size_t length = match_length(data, size_t(c), i, match_end_limit);
                if (length > best_length) {
                    best_length = length;
                    best_offset = i - size_t(c);
                }
            }
            table[h] = int64_t(i);
        }
        if (best_length >= min_match) {
            writer.match(best_offset, best_length);
            for (size_t k = 1; k < best_length && i + k + min_match <= n; ++k)
                table[hash3(data + i + k)] = int64_t(i + k);
            i += best_length;
        } else {
            writer.literal(data[i]);
            ++i;
        }
    }
    return with_header(compressed_flags, writer.finish(), n, long_header);
}

std::vector<uint8_t> qlz_store(const uint8_t* data, size_t n, bool long_header) {
    const std::vector<uint8_t> body(data, data + n);
    return with_header(stored_flags, body, n, long_header);
}
