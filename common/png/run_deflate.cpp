#include "common/png/run_deflate.h"

#include <algorithm>
#include <cstring>

// The bit writer stores its word as it is in memory.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "run_deflate.cpp assumes a little-endian machine"
#endif

namespace {

constexpr unsigned literal_symbols = 286;  // 0-255 bytes, 256 end of block, 257-285 lengths
constexpr unsigned end_of_block = 256;
constexpr unsigned length_limit = 15;      // longest Huffman code of the data trees
constexpr unsigned length_code_limit = 7;  // longest code of the code-length tree
constexpr size_t longest_match = 258;
constexpr size_t stored_block_limit = 65535;

// A match length 3..258 as its length symbol and the extra bits after it.
struct length_form {
    uint16_t symbol;
    uint8_t extra_bits;
    uint16_t extra_value;
};

struct length_table {
    length_form of[longest_match + 1];
    uint8_t extra_bits_of_symbol[literal_symbols] = {};
    length_table() {
        static const uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        unsigned code = 0;
        for (unsigned length = 3; length <= longest_match; ++length) {
            // 258 has a symbol of its own (285) rather than 284 with extra 31.
            while (code + 1 < 29 && base[code + 1] <= length) ++code;
            of[length] = {uint16_t(257 + code), extra[code], uint16_t(length - base[code])};
        }
        for (unsigned c = 0; c < 29; ++c) extra_bits_of_symbol[257 + c] = extra[c];
    }
};

const length_table& lengths_table() {
    static const length_table table;
    return table;
}

// Moffat and Katajainen's in-place computation of minimum-redundancy code
// lengths: a[] holds n >= 2 counts in ascending order and ends holding the
// code length of each, longest first.
void minimum_redundancy(uint32_t* a, int n) {
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = uint32_t(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = uint32_t(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int available = 1, used = 0, depth = 0, next = n - 1;
    root = n - 2;
    while (available > 0) {
        while (root >= 0 && a[root] == uint32_t(depth)) {
            ++used;
            --root;
        }
        while (available > used) {
            a[next--] = uint32_t(depth);
            --available;
        }
        available = 2 * used;
        ++depth;
        used = 0;
    }
}

// Code lengths of at most limit bits for the symbols of counts[0, n); an
// unused symbol gets 0. The code is always complete (its lengths fill the
// code space exactly), which every inflater accepts.
void huffman_lengths(const uint32_t* counts, unsigned n, unsigned limit, uint8_t* lengths) {
    std::memset(lengths, 0, n);
    uint16_t order[literal_symbols];
    unsigned used = 0;
    for (unsigned s = 0; s < n; ++s)
        if (counts[s] != 0) order[used++] = uint16_t(s);
    if (used < 2) {
        // One symbol (or none) still gets a complete code of two 1-bit codes.
        const unsigned only = used == 1 ? order[0] : 0;
        lengths[only] = 1;
        lengths[only == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(order, order + used, [&](uint16_t x, uint16_t y) {
        return counts[x] != counts[y] ? counts[x] < counts[y] : x < y;
    });
    uint32_t depth[literal_symbols];
    for (unsigned i = 0; i < used; ++i) depth[i] = counts[order[i]];
    minimum_redundancy(depth, int(used));

    // Codes longer than the limit are cut to it, which overfills the code
    // space by some units of the longest code; each unit is paid back by
    // moving one code down a level.
    unsigned per_length[length_limit + 1] = {};
    for (unsigned i = 0; i < used; ++i) ++per_length[std::min<uint32_t>(depth[i], limit)];
    uint32_t filled = 0;
    for (unsigned l = 1; l <= limit; ++l) filled += uint32_t(per_length[l]) << (limit - l);
    while (filled > (uint32_t(1) << limit)) {
        --per_length[limit];
        for (unsigned l = limit - 1; l > 0; --l) {
            if (per_length[l] != 0) {
                --per_length[l];
                per_length[l + 1] += 2;
                break;
            }
        }
        --filled;
    }
    // The most frequent symbols (at the end of order) take the short codes.
    unsigned next = used;
    for (unsigned l = 1; l <= limit; ++l)
        for (unsigned c = per_length[l]; c > 0; --c) lengths[order[--next]] = uint8_t(l);
}

// Canonical codes for the lengths, bit-reversed: deflate sends Huffman codes
// from their top bit down into a stream that is filled from the low bit up.
void canonical_codes(const uint8_t* lengths, unsigned n, uint16_t* codes) {
    unsigned per_length[16] = {};
    for (unsigned s = 0; s < n; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;
    unsigned next_code[16] = {};
    unsigned code = 0;
    for (unsigned l = 1; l < 16; ++l) {
        code = (code + per_length[l - 1]) << 1;
        next_code[l] = code;
    }
    for (unsigned s = 0; s < n; ++s) {
        const unsigned l = lengths[s];
        if (l == 0) {
            codes[s] = 0;
            continue;
        }
        unsigned c = next_code[l]++, reversed = 0;
        for (unsigned b = 0; b < l; ++b, c >>= 1) reversed = (reversed << 1) | (c & 1);
        codes[s] = uint16_t(reversed);
    }
}

// Bits into a byte buffer sized beforehand (with eight bytes to spare),
// lowest bit first. Each put stores eight bytes and moves on by the whole
// bytes it holds, with no branch on how full the word is.
class bit_writer {
public:
    explicit bit_writer(uint8_t* at) : at_(at) {}
    void put(uint64_t value, unsigned count) {  // count <= 56
        bits_ |= value << count_;
        count_ += count;
        std::memcpy(at_, &bits_, 8);  // little-endian: the lowest byte first
        at_ += count_ >> 3;
        bits_ >>= count_ & ~7u;
        count_ &= 7;
    }
    // Pads with zero bits to the next byte boundary.
    void flush_to_byte() {
        if (count_ > 0) {
            *at_++ = uint8_t(bits_);
            bits_ = 0;
            count_ = 0;
        }
    }
    uint8_t* at() const { return at_; }

private:
    uint8_t* at_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
};

// Eight bytes, the first lowest; compilers make it one load.
inline uint64_t load_u64_le(const uint8_t* p) {
    return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
           uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 | uint64_t(p[7]) << 56;
}

// Bytes from p equal to byte, up to end.
size_t run_of(const uint8_t* p, const uint8_t* end, uint8_t byte) {
    const uint8_t* start = p;
    const uint64_t pattern = 0x0101010101010101ull * byte;
    while (end - p >= 8) {
        const uint64_t differs = load_u64_le(p) ^ pattern;
        if (differs != 0) return size_t(p - start) + unsigned(__builtin_ctzll(differs)) / 8;
        p += 8;
    }
    while (p < end && *p == byte) ++p;
    return size_t(p - start);
}

// The top bit of each byte of x that is zero, and no other bit.
inline uint64_t zero_bytes(uint64_t x) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & low7) + low7) | x | low7);
}

// Marks (top bit of byte k) the positions i + k, k < 8, that equal the byte
// before them.
inline uint64_t repeats_at(const uint8_t* data, size_t i) {
    return zero_bytes(load_u64_le(data + i) ^ load_u64_le(data + i - 1));
}

// Calls literals(first, count) for spans of bytes sent as they are and
// match(first, length) for each run of three or more of the byte before (a match at
// distance 1), in order. The first byte is always a literal.
template <typename Literals, typename Match>
inline void for_each_token(const uint8_t* data, size_t size, Literals literals, Match match) {
    size_t plain = 0;  // start of the literals not yet handed on
    size_t i = 1;
    while (i < size) {
        // Eight positions at a time: a match starts where a byte and the two
        // after it each equal the byte before them.
        if (size - i >= 10) {
            const uint64_t starts = repeats_at(data, i) & repeats_at(data, i + 1) & repeats_at(data, i + 2);
            if (starts == 0) {
                i += 8;
                continue;
            }
            i += unsigned(__builtin_ctzll(starts)) / 8;
        } else {
            const uint8_t byte = data[i - 1];
            if (!(size - i >= 3 && data[i] == byte && data[i + 1] == byte && data[i + 2] == byte)) {
                ++i;
                continue;
            }
        }
        if (i > plain) literals(data + plain, i - plain);
        const uint8_t byte = data[i];
        const size_t run = 3 + run_of(data + i + 3, data + std::min(size, i + longest_match), byte);
        match(data + i, run);
        i += run;
        plain = i;
    }
    if (size > plain) literals(data + plain, size - plain);
}

void put_stored(const uint8_t* data, size_t size, bool last_piece, std::vector<uint8_t>& out) {
    size_t done = 0;
    do {
        const size_t length = std::min(stored_block_limit, size - done);
        const bool final_block = last_piece && done + length == size;
        out.push_back(final_block ? 1 : 0);  // BFINAL, type 00 (stored), then the byte boundary
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), data + done, data + done + length);
        done += length;
    } while (done < size);
}

// The code-length alphabet's order of transmission.
const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct code_length_token {
    uint8_t symbol;  // 0-15 a length, 16 repeat the last, 17 and 18 runs of zeros
    uint8_t extra;
};

// The lengths of both trees, run-length coded as a dynamic block's header
// carries them.
size_t code_length_tokens(const uint8_t* lengths, size_t n, code_length_token* tokens) {
    size_t count = 0;
    for (size_t i = 0; i < n;) {
        const uint8_t length = lengths[i];
        size_t run = 1;
        while (i + run < n && lengths[i + run] == length) ++run;
        i += run;
        if (length == 0) {
            while (run >= 11) {
                const size_t r = std::min<size_t>(run, 138);
                tokens[count++] = {18, uint8_t(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                tokens[count++] = {17, uint8_t(run - 3)};
                run = 0;
            }
        } else {
            tokens[count++] = {length, 0};
            --run;
            while (run >= 3) {
                const size_t r = std::min<size_t>(run, 6);
                tokens[count++] = {16, uint8_t(r - 3)};
                run -= r;
            }
        }
        while (run > 0) {
            tokens[count++] = {length, 0};
            --run;
        }
    }
    return count;
}

}  // namespace

void run_deflate(const uint8_t* data, size_t size, bool last_piece, std::vector<uint8_t>& out) {
    std::vector<uint32_t> runs_room;
    run_deflate(data, size, last_piece, out, runs_room);
}

void run_deflate(const uint8_t* data, size_t size, bool last_piece, std::vector<uint8_t>& out,
                 std::vector<uint32_t>& matches) {
    if (size == 0) {
        if (last_piece) put_stored(data, 0, true, out);
        return;
    }
    const length_table& table = lengths_table();

    // The data is scanned twice, once to count the symbols and once to send
    // them: scanning is cheaper than keeping a token for every byte.
    // One scan finds the matches, which are kept, and counts the bytes of
    // the literal spans between them in four tables (so that a byte like the
    // one before does not wait for its count).
    matches.clear();  // position and length of each
    uint32_t counts[literal_symbols] = {};
    {
        uint32_t part[4][256] = {};
        for_each_token(
            data, size,
            [&](const uint8_t* bytes, size_t n) {
                size_t k = 0;
                for (; k + 4 <= n; k += 4) {
                    ++part[0][bytes[k]];
                    ++part[1][bytes[k + 1]];
                    ++part[2][bytes[k + 2]];
                    ++part[3][bytes[k + 3]];
                }
                for (; k < n; ++k) ++part[0][bytes[k]];
            },
            [&](const uint8_t* at, size_t run) {
                ++counts[table.of[run].symbol];
                matches.push_back(uint32_t(at - data));
                matches.push_back(uint32_t(run));
            });
        for (unsigned b = 0; b < 256; ++b) counts[b] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
    }
    ++counts[end_of_block];

    // Two trees: literals and lengths, and distances, where only distance 1
    // (code 0) is used; codes 0 and 1 of one bit each keep that tree complete.
    uint8_t lengths[literal_symbols + 2];
    huffman_lengths(counts, literal_symbols, length_limit, lengths);
    unsigned literal_count = literal_symbols;
    while (literal_count > 257 && lengths[literal_count - 1] == 0) --literal_count;
    lengths[literal_count] = 1;
    lengths[literal_count + 1] = 1;
    const unsigned distance_count = 2;

    code_length_token header[literal_symbols + 2];
    const size_t header_tokens = code_length_tokens(lengths, literal_count + distance_count, header);
    uint32_t header_counts[19] = {};
    for (size_t i = 0; i < header_tokens; ++i) ++header_counts[header[i].symbol];
    uint8_t header_lengths[19];
    huffman_lengths(header_counts, 19, length_code_limit, header_lengths);
    unsigned sent_header_lengths = 19;
    while (sent_header_lengths > 4 && header_lengths[code_length_order[sent_header_lengths - 1]] == 0)
        --sent_header_lengths;
    uint16_t header_codes[19];
    canonical_codes(header_lengths, 19, header_codes);
    uint16_t codes[literal_symbols];
    canonical_codes(lengths, literal_count, codes);

    // The block's exact size, to choose between it and stored blocks and to
    // size the buffer once.
    static const uint8_t header_extra_bits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 2, 3, 7};
    uint64_t bits = 3 + 5 + 5 + 4 + 3 * uint64_t(sent_header_lengths);
    for (size_t i = 0; i < header_tokens; ++i)
        bits += header_lengths[header[i].symbol] + header_extra_bits[header[i].symbol];
    for (unsigned s = 0; s < literal_count; ++s) {
        if (counts[s] == 0) continue;
        bits += uint64_t(counts[s]) * lengths[s];
        if (s > end_of_block) bits += uint64_t(counts[s]) * (table.extra_bits_of_symbol[s] + 1);
    }
    const size_t block_bytes = size_t((bits + (last_piece ? 7 : 3 + 7)) / 8) + (last_piece ? 0 : 4);
    const size_t stored_bytes = size + 5 * ((size + stored_block_limit - 1) / stored_block_limit);
    if (block_bytes >= stored_bytes) {
        put_stored(data, size, last_piece, out);
        return;
    }

    // Every token's bits in one table entry: a byte's code, or a length's
    // code, its extra bits and the one-bit code of distance 1.
    uint32_t entry_bits[256 + longest_match - 2];
    uint8_t entry_length[256 + longest_match - 2];
    for (unsigned b = 0; b < 256; ++b) {
        entry_bits[b] = codes[b];
        entry_length[b] = lengths[b];
    }
    for (size_t run = 3; run <= longest_match; ++run) {
        const length_form& f = table.of[run];
        const unsigned code_length = lengths[f.symbol];
        const size_t e = 256 + run - 3;
        entry_bits[e] = codes[f.symbol] | (uint32_t(f.extra_value) << code_length);
        // Distance code 0 is the bit 0, so the entry only grows by one bit.
        entry_length[e] = uint8_t(code_length + f.extra_bits + 1);
    }

    const size_t start = out.size();
    out.resize(start + block_bytes + 8);  // the writer stores eight bytes at a time
    bit_writer w(out.data() + start);
    w.put(last_piece ? 1 : 0, 1);
    w.put(2, 2);  // dynamic Huffman codes
    w.put(literal_count - 257, 5);
    w.put(distance_count - 1, 5);
    w.put(sent_header_lengths - 4, 4);
    for (unsigned i = 0; i < sent_header_lengths; ++i) w.put(header_lengths[code_length_order[i]], 3);
    for (size_t i = 0; i < header_tokens; ++i) {
        const code_length_token t = header[i];
        w.put(header_codes[t.symbol], header_lengths[t.symbol]);
        if (header_extra_bits[t.symbol] != 0) w.put(t.extra, header_extra_bits[t.symbol]);
    }
    auto put_literals = [&](const uint8_t* bytes, size_t n) {
        // Three codes of at most 15 bits at a time fit the writer's 56.
        size_t k = 0;
        for (; k + 3 <= n; k += 3) {
            const unsigned a = bytes[k], b = bytes[k + 1], c = bytes[k + 2];
            const unsigned la = entry_length[a], lab = la + entry_length[b];
            w.put(uint64_t(entry_bits[a]) | uint64_t(entry_bits[b]) << la |
                      uint64_t(entry_bits[c]) << lab,
                  lab + entry_length[c]);
        }
        for (; k < n; ++k) w.put(entry_bits[bytes[k]], entry_length[bytes[k]]);
    };
    size_t sent = 0;
    for (size_t m = 0; m < matches.size(); m += 2) {
        const size_t at = matches[m], length = matches[m + 1];
        put_literals(data + sent, at - sent);
        w.put(entry_bits[256 + length - 3], entry_length[256 + length - 3]);
        sent = at + length;
    }
    put_literals(data + sent, size - sent);
    w.put(codes[end_of_block], lengths[end_of_block]);
    // A piece that is not the last ends with an empty stored block, not
    // final, after which the stream is on a byte boundary.
    if (!last_piece) w.put(0, 3);
    w.flush_to_byte();
    uint8_t* end = w.at();
    if (!last_piece) {
        static const uint8_t empty_stored_length[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(end, empty_stored_length, 4);
        end += 4;
    }
    out.resize(size_t(end - out.data()));
}
