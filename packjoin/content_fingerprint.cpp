#include "packjoin/content_fingerprint.h"

#include <cstring>

namespace {

constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t prime3 = 0x165667B19E3779F9ull;

uint64_t rotate_left(uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

uint64_t load_word(const uint8_t* p) {
    // Byte by byte, so that the fingerprint is the same on every host.
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
    return word;
}

uint64_t round_of(uint64_t lane, uint64_t word) {
    return rotate_left(lane + word * prime2, 31) * prime1;
}

uint64_t avalanche(uint64_t x) {
    x ^= x >> 33;
    x *= prime2;
    x ^= x >> 29;
    x *= prime3;
    x ^= x >> 32;
    return x;
}

}  // namespace

content_fingerprint fingerprint_of(const uint8_t* data, size_t size) {
    content_fingerprint print;
    print.size = size;
    uint64_t first = prime1 + prime2, second = prime3;
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        first = round_of(first, load_word(data + at));
        second = round_of(second, load_word(data + at + 8));
    }
    // The last 0 to 15 bytes, padded with zeros; the length tells the padding
    // from bytes that are zero.
    uint8_t tail[16] = {};
    if (size > at) std::memcpy(tail, data + at, size - at);
    first = round_of(first, load_word(tail)) ^ uint64_t(size);
    second = round_of(second, load_word(tail + 8)) ^ rotate_left(uint64_t(size), 17);
    print.first = avalanche(first + rotate_left(second, 23));
    print.second = avalanche(second ^ rotate_left(first, 41) ^ prime3);
    return print;
}
