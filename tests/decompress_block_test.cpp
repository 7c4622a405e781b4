// The QuickLZ level-3 block decoder: reference blocks, hand-built bodies for
// every token form and for tail mode, corrupt and cut-short bodies, a
// comparison with a plain byte-at-a-time model on random input, and the
// test encoder's round trip.
#include "packsplit/decompress_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/qlz_encoder.h"
#include "support/qlz_manifest.h"
#include "support/sha256.h"
#include "support/test_helpers.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Decodes into a heap buffer of exactly size bytes from a heap copy of
// exactly the block's bytes, so that AddressSanitizer sees any access past
// either end.
std::optional<bytes> decode(const bytes& block, uint32_t size) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[block.size()]);
    if (!block.empty()) std::memcpy(in.get(), block.data(), block.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    if (!decompress_block(in.get(), block.size(), out.get(), size)) return std::nullopt;
    return bytes(out.get(), out.get() + size);
}

// A short-header compressed block around a body (size fields only as far as
// they fit; the decoder does not read them).
bytes short_block(const bytes& body, uint32_t size, uint8_t flags = 0x4D) {
    bytes block = {flags, uint8_t(3 + body.size()), uint8_t(size)};
    block.insert(block.end(), body.begin(), body.end());
    return block;
}

bytes long_block(const bytes& body, uint32_t size) {
    bytes block = {0x4F};
    append_u32le(block, uint32_t(9 + body.size()));
    append_u32le(block, size);
    block.insert(block.end(), body.begin(), body.end());
    return block;
}

enum class form { one_byte, two_byte_short, two_byte_long, three_byte, four_byte };

// Builds bodies token by token with the form of each back-reference chosen
// by the test, and the expected output alongside (front-to-back copy).
class body_builder {
public:
    body_builder& literals(const std::string& s) {
        for (char c : s) {
            flag(0);
            body_.push_back(uint8_t(c));
            expected_.push_back(uint8_t(c));
        }
        return *this;
    }

    body_builder& literal_pattern(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(char('A' + (i * 7 + i / 26) % 26));
        return literals(s);
    }

    body_builder& ref(form f, uint32_t offset, uint32_t length) {
        flag(1);
        uint32_t v = 0;
        int token_size = 0;
        switch (f) {
            case form::one_byte: v = offset << 2; token_size = 1; break;
            case form::two_byte_short: v = offset << 2 | 1; token_size = 2; break;
            case form::two_byte_long: v = offset << 6 | (length - 3) << 2 | 2; token_size = 2; break;
            case form::three_byte: v = offset << 7 | (length - 2) << 2 | 3; token_size = 3; break;
            case form::four_byte: v = offset << 15 | (length - 3) << 7 | 3; token_size = 4; break;
        }
        for (int i = 0; i < token_size; ++i) body_.push_back(uint8_t(v >> (8 * i)));
        for (uint32_t k = 0; k < length; ++k) {
            const size_t from = expected_.size() - offset;
            expected_.push_back(from < expected_.size() ? expected_[from] : 0);
        }
        return *this;
    }

    // Ends the current control word after the flags given so far (its
    // sentinel right above them), so that the next token starts a new word.
    body_builder& end_word() {
        if (reserved_) {
            put_word(body_, word_at_, (1u << count_) | flags_);
            reserved_ = false;
        }
        return *this;
    }

    // The body; when the last control word is full, a fresh one follows so
    // that the literal flag the decoder looks at after the last token exists.
    bytes body() const {
        bytes b = body_;
        if (reserved_) put_word(b, word_at_, (1u << 31) | flags_);
        if (!reserved_ || count_ == 31) append_u32le(b, 1u << 31);
        return b;
    }
    const bytes& expected() const { return expected_; }
    uint32_t size() const { return uint32_t(expected_.size()); }

private:
    static void put_word(bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }

    void flag(uint32_t bit) {
        if (reserved_ && count_ == 31) {
            put_word(body_, word_at_, (1u << 31) | flags_);
            reserved_ = false;
        }
        if (!reserved_) {
            word_at_ = body_.size();
            body_.resize(body_.size() + 4);
            reserved_ = true;
            flags_ = 0;
            count_ = 0;
        }
        flags_ |= bit << count_;
        ++count_;
    }

    bytes body_, expected_;
    size_t word_at_ = 0;
    bool reserved_ = false;
    uint32_t flags_ = 0;
    int count_ = 0;
};

// The format taken literally, one step at a time, every access checked; an
// independent oracle for the fast decoder. Returns nothing for a body that is
// corrupt or ends too early.
std::optional<bytes> model_decode(const bytes& block, uint32_t size) {
    if (block.empty()) return std::nullopt;
    size_t in = (block[0] & 2) ? 9 : 3;
    if (block.size() < in) return std::nullopt;
    auto left = [&] { return block.size() - in; };
    bytes out;
    uint32_t control = 1;
    for (;;) {
        if (control == 1) {
            if (left() < 4) return std::nullopt;
            control = le32(&block[in]);
            in += 4;
        }
        if (control & 1) {
            control >>= 1;
            if (left() < 1) return std::nullopt;
            const uint8_t b0 = block[in];
            const size_t token_size = (b0 & 3) == 0 ? 1 : (b0 & 3) != 3 ? 2 : (b0 & 127) != 3 ? 3 : 4;
            if (left() < token_size) return std::nullopt;
            uint32_t v = 0;
            for (size_t i = 0; i < token_size; ++i) v |= uint32_t(block[in + i]) << (8 * i);
            in += token_size;
            uint32_t offset, length;
            switch (token_size) {
                case 1: offset = v >> 2; length = 3; break;
                case 2:
                    if ((v & 3) == 1) {
                        offset = v >> 2;
                        length = 3;
                    } else {
                        offset = v >> 6;
                        length = ((v >> 2) & 15) + 3;
                    }
                    break;
                case 3: offset = v >> 7; length = ((v >> 2) & 31) + 2; break;
                default: offset = v >> 15; length = ((v >> 7) & 255) + 3; break;
            }
            if (offset < 3 || offset > out.size() || length > size - out.size()) return std::nullopt;
            for (uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - offset]);
        } else if (size >= 11 && out.size() < size - 11) {
            int run = 0;
            while (run < 4 && ((control >> run) & 1) == 0) ++run;
            if (left() < size_t(run)) return std::nullopt;
            out.insert(out.end(), block.begin() + in, block.begin() + in + run);
            in += run;
            control >>= run;
        } else {
            while (out.size() < size) {
                if (control == 1) {
                    if (left() < 4) return std::nullopt;
                    in += 4;
                    control = 1u << 31;
                }
                if (left() < 1) return std::nullopt;
                out.push_back(block[in++]);
                control >>= 1;
            }
            return out;
        }
    }
}

// The decoder and the plain model both refuse the block, or both give the
// same bytes.
void expect_agrees_with_model(const bytes& block, uint32_t size) {
    const auto fast = decode(block, size);
    const auto model = model_decode(block, size);
    ASSERT_EQ(fast.has_value(), model.has_value()) << "size " << size;
    if (fast) { ASSERT_TRUE(*fast == *model); }
}

using vector_entry = qlz_manifest_row;

std::vector<vector_entry> read_manifest() { return read_qlz_manifest(test_data_dir() + "/quicklz"); }

bytes vector_block(const vector_entry& e) {
    return read_file_bytes(test_data_dir() + "/quicklz/" + e.name + ".qlz");
}
bytes vector_raw(const vector_entry& e) {
    return read_file_bytes(test_data_dir() + "/quicklz/" + e.name + ".raw");
}

// --- Reference blocks -------------------------------------------------------

TEST(DecompressBlockVectors, EveryReferenceBlockGivesItsRawBytes) {
    const auto entries = read_manifest();
    ASSERT_GE(entries.size(), 20u);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        const bytes block = vector_block(e);
        const bytes raw = vector_raw(e);
        ASSERT_EQ(block.size(), e.block_size);
        ASSERT_EQ(raw.size(), e.raw_size);
        EXPECT_EQ(sha256_hex(raw.data(), raw.size()), e.sha256);
        ASSERT_EQ(block[0], e.flags);
        ASSERT_EQ(block_header_length(block[0]), e.header_length);
        const uint32_t size = e.header_length == 9 ? le32(&block[5]) : block[2];
        ASSERT_EQ(size, e.raw_size);
        EXPECT_LE(uint64_t(size), max_decoded_size(block.size() - e.header_length));
        if (block[0] & 1) {
            const auto out = decode(block, size);
            ASSERT_TRUE(out.has_value());
            EXPECT_TRUE(*out == raw);
        } else {
            // Stored: the driver copies the body itself.
            ASSERT_GE(block.size(), e.header_length + size);
            const bytes body(block.begin() + e.header_length, block.begin() + e.header_length + size);
            EXPECT_TRUE(body == raw);
        }
    }
}

// The 24-byte example: "abc", a 12-byte back-reference at offset 3, then
// "0123456789AB" through a literal run of 4 and tail mode. Flag bits other
// than 0 and 1 do not matter.
TEST(DecompressBlockExamples, WorkedExampleDecodesWhateverTheHighFlagBits) {
    const std::string expected = "abcabcabcabcabc0123456789AB";
    for (uint8_t flags : {0x01, 0x4D, 0xFD}) {
        SCOPED_TRACE(int(flags));
        bytes block = {flags, 0x18, 0x1B, 0x08, 0x00, 0x00, 0x80, 'a', 'b', 'c', 0xE6, 0x00};
        const bytes text = text_bytes("0123456789AB");
        block.insert(block.end(), text.begin(), text.end());
        ASSERT_EQ(block.size(), 24u);
        const auto out = decode(block, 27);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(std::string(out->begin(), out->end()), expected);
    }
}

// --- Token forms ------------------------------------------------------------

// Every form at its extreme offsets and lengths, placed near the start (only
// the checked loop can take it), after a long prefix (the fast loop takes
// it), and ending right at the tail.
TEST(DecompressBlockTokens, EveryFormDecodesExactlyWhereverItStands) {
    struct token_case {
        form f;
        uint32_t offset, length;
    };
    const token_case cases[] = {
        {form::one_byte, 3, 3},          {form::one_byte, 63, 3},
        {form::two_byte_short, 3, 3},    {form::two_byte_short, 16383, 3},
        {form::two_byte_long, 3, 3},     {form::two_byte_long, 1023, 18},
        {form::two_byte_long, 5, 17},    {form::three_byte, 3, 3},
        {form::three_byte, 131071, 33},  {form::three_byte, 9, 20},
        {form::four_byte, 3, 3},         {form::four_byte, 3, 258},
        {form::four_byte, 131071, 258},  {form::four_byte, 7, 100},
        {form::four_byte, 8, 257},       {form::four_byte, 4, 255},
    };
    for (const auto& c : cases) {
        for (size_t prefix : {size_t(c.offset), size_t(c.offset) + 1000}) {
            for (size_t tail : {11, 12, 600}) {
                SCOPED_TRACE(testing::Message() << "form " << int(c.f) << " offset " << c.offset
                                                << " length " << c.length << " prefix " << prefix
                                                << " tail " << tail);
                body_builder b;
                b.literal_pattern(prefix).ref(c.f, c.offset, c.length).literal_pattern(tail);
                const auto out = decode(long_block(b.body(), b.size()), b.size());
                ASSERT_TRUE(out.has_value());
                EXPECT_TRUE(*out == b.expected());
            }
        }
    }
}

// The reference compressor leaves literals at the end, but a valid body may
// end a back-reference anywhere up to the last byte; the wide moves of the
// fast loop must not reach past the output, and the result must be exact.
// (A literal flag inside the last 11 bytes would switch to tail mode, so the
// back-references follow the prefix without literals in between.) Padding
// after the body lets the fast loop run as close to the end as its output
// margin allows.
TEST(DecompressBlockTokens, BackReferenceEndingNearTheVeryEndIsExact) {
    for (size_t prefix : {3, 40, 300, 2000}) {
        for (uint32_t offset : {3u, 5u, 8u, 9u, 15u, 16u, 17u, 100u}) {
            if (offset > prefix) continue;
            for (uint32_t length : {11u, 16u, 17u, 32u, 33u, 258u}) {
                for (int last : {0, 1, 2}) {
                    for (size_t literals_after : {0, 1, 2, 3, 5, 8, 10, 12, 15, 16, 20}) {
                        for (size_t padding : {0, 64}) {
                            SCOPED_TRACE(testing::Message()
                                         << "prefix " << prefix << " offset " << offset << " length "
                                         << length << " last " << last << " after " << literals_after
                                         << " padding " << padding);
                            body_builder b;
                            b.literal_pattern(prefix).ref(form::four_byte, offset, length);
                            if (last == 1) b.ref(form::one_byte, 5, 3);
                            if (last == 2) b.ref(form::two_byte_long, 9, 18);
                            b.literal_pattern(literals_after);
                            bytes body = b.body();
                            body.resize(body.size() + padding, 0xEE);
                            const auto out = decode(long_block(body, b.size()), b.size());
                            ASSERT_TRUE(out.has_value());
                            EXPECT_TRUE(*out == b.expected());
                        }
                    }
                }
            }
        }
    }
}

// A back-reference's first 32 bytes come from two loads before it, put in
// order by shuffles that depend on whether the offset is below 16, below 32
// or not; from byte 32 on, offsets below 16 repeat a 16-byte pattern and the
// others are copied by 16-byte moves, 64 bytes at a time (reading bytes the
// same round wrote below offset 64). Every offset around those boundaries,
// at lengths on both sides of 16, 32 and the rounds of 64 and of the
// pattern's steps, after literal runs copied by no, one or two moves, and
// followed at once by another back-reference (whose literal run is empty,
// and whose token the fast loop takes out of the load made for this one),
// in the fast loop (long tail) and in the checked loop (short tail).
TEST(DecompressBlockTokens, ShortAndNearOffsetsAtLengthsAroundTheMoveWidths) {
    std::vector<uint32_t> offsets;
    for (uint32_t d = 3; d <= 17; ++d) offsets.push_back(d);
    for (uint32_t d : {31u, 32u, 33u, 48u, 63u, 64u, 65u}) offsets.push_back(d);
    const uint32_t lengths[] = {3,  4,  8,  9,  14, 15, 16, 17, 18,  27,  30,  31,  32,  33,
                                34, 45, 47, 48, 49, 64, 65, 96, 97, 100, 128, 129, 257, 258};
    for (uint32_t offset : offsets) {
        for (uint32_t length : lengths) {
            for (size_t run : {0, 1, 15, 16, 17, 30, 31}) {
                for (size_t tail : {12, 400}) {
                    SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length
                                                    << " run " << run << " tail " << tail);
                    body_builder b;
                    b.literal_pattern(80).end_word().literal_pattern(run);
                    b.ref(form::four_byte, offset, length).ref(form::two_byte_long, 5, 18);
                    b.literal_pattern(tail);
                    const bytes block = long_block(b.body(), b.size());
                    const auto out = decode(block, b.size());
                    ASSERT_TRUE(out.has_value());
                    EXPECT_TRUE(*out == b.expected());
                    EXPECT_TRUE(model_decode(block, b.size()) == b.expected());
                }
            }
        }
    }
}

// Back-references that fill a whole control word end the output: the
// decoder reads the next control word for the flag that ends decoding.
TEST(DecompressBlockTokens, ManyBackReferencesAcrossControlWords) {
    body_builder b;
    b.literals("xyz");
    for (int i = 0; i < 100; ++i) {
        if (i % 2)
            b.ref(form::one_byte, 3 + i % 5, 3);
        else
            b.ref(form::two_byte_long, 3 + i % 5, 3 + i % 6);
    }
    const auto out = decode(long_block(b.body(), b.size()), b.size());
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == b.expected());
}

TEST(DecompressBlockTokens, OffsetThreeLength258RepeatsTheLastThreeBytes) {
    body_builder b;
    b.literals("xyz").ref(form::four_byte, 3, 258).literals("0123456789A");
    std::string expected;
    for (int i = 0; i < 87; ++i) expected += "xyz";
    expected += "0123456789A";
    ASSERT_TRUE(b.expected() == text_bytes(expected));
    const auto out = decode(short_block(b.body(), b.size()), b.size());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::string(out->begin(), out->end()), expected);
}

// --- Edges of the fast loop -------------------------------------------------

// The fast loop takes a step (a control word when one is due, a literal run,
// a back-reference) only while the output has room for the step's widest
// writes (352 bytes here: 30 literals and a 258-byte back-reference with
// the 63-byte overrun of its moves) and the input for its widest reads (43,
// with the 8-byte load the next token is taken from); it counts the steps
// that fit and looks again when they are used up, so its last steps come
// closest to either end. The step under test starts a control word; none
// to three 258-byte back-references follow it (they bring the end of the
// input closer than the end of the output), then a count of literals swept
// so that the step starts on either side of the output limit.
// The block must decode exactly from buffers of exactly its size; cut short
// (with three long back-references after the step, down into the step's
// own token, where only the input limit keeps the reads inside), or decoded
// to one byte less or more, it must be refused or accepted as the plain
// model does.
TEST(DecompressBlockFastLoopEdges, StepsNextToEitherLimitAreExact) {
    constexpr long output_margin = 352;
    size_t refused = 0;
    for (size_t run : {0, 1, 16, 17, 30, 31}) {
        for (uint32_t offset : {3u, 5u, 8u, 9u, 15u, 16u, 17u, 40u}) {
            for (uint32_t length : {3u, 16u, 17u, 32u, 33u, 258u}) {
                for (int long_refs : {0, 1, 3}) {
                    // The literal count after which the step starts exactly
                    // at the output limit, and the counts around it.
                    const long edge = output_margin - long(run + length) - 258 * long_refs;
                    std::vector<size_t> tails;
                    for (size_t t = 0; t <= 40; ++t) tails.push_back(t);
                    for (long t = edge - 2; t <= edge + 2; ++t)
                        if (t > 40) tails.push_back(size_t(t));
                    for (size_t tail : tails) {
                        SCOPED_TRACE(testing::Message()
                                     << "run " << run << " offset " << offset << " length " << length
                                     << " long refs " << long_refs << " tail " << tail);
                        body_builder b;
                        b.literal_pattern(48).ref(form::four_byte, 20, 60).end_word();
                        b.literal_pattern(run).ref(form::four_byte, offset, length);
                        for (int i = 0; i < long_refs; ++i) b.ref(form::four_byte, 7, 258);
                        b.literal_pattern(tail);
                        const bytes block = long_block(b.body(), b.size());
                        expect_agrees_with_model(block, b.size());
                        // Unless a literal flag of the run falls in the last
                        // 11 bytes (tail mode would take the back-reference's
                        // token as literals), the block decodes as built.
                        if (run == 0 || length + 258 * long_refs + tail >= 11) {
                            const auto out = decode(block, b.size());
                            ASSERT_TRUE(out.has_value());
                            ASSERT_TRUE(*out == b.expected());
                        }
                        const size_t most_cut = long_refs == 3 && tail <= 8 ? tail + 24 : 3;
                        for (size_t cut = 1; cut <= most_cut; cut += (most_cut == 3 ? 2 : 1)) {
                            const bytes short_block(block.begin(), block.end() - cut);
                            expect_agrees_with_model(short_block, b.size());
                            if (!model_decode(short_block, b.size())) ++refused;
                        }
                        expect_agrees_with_model(block, b.size() - 1);
                        expect_agrees_with_model(block, b.size() + 1);
                    }
                }
            }
        }
    }
    // Cutting the body mostly leaves it short: the refusals were compared.
    EXPECT_GT(refused, 1000u);
}

// Literal runs of every length up to past a whole word, starting at every
// flag position of a control word (so that some end at its sentinel and go
// on in the next word), copied by one or two 16-byte moves in the fast loop.
TEST(DecompressBlockFastLoopEdges, LiteralRunsOfEveryLengthAtEveryFlagPosition) {
    for (size_t before = 0; before < 31; ++before) {
        for (size_t run = 0; run <= 40; ++run) {
            SCOPED_TRACE(testing::Message() << "flags before " << before << " run " << run);
            body_builder b;
            b.literal_pattern(50).end_word();
            for (size_t i = 0; i < before; ++i) b.ref(form::one_byte, 3 + uint32_t(i % 4), 3);
            b.literal_pattern(run).ref(form::two_byte_long, 11, 7).literal_pattern(400);
            const bytes block = long_block(b.body(), b.size());
            const auto out = decode(block, b.size());
            ASSERT_TRUE(out.has_value());
            EXPECT_TRUE(*out == b.expected());
            EXPECT_TRUE(model_decode(block, b.size()) == b.expected());
        }
    }
}

// A control word of exactly 1 has one back-reference flag and no sentinel:
// after that back-reference every flag is a literal and no control word is
// read again. The fast loop leaves such a word to the checked loop; the
// result must not depend on where the word stands, and a bad offset in its
// back-reference is refused there too.
TEST(DecompressBlockFastLoopEdges, ControlWordOfOneInTheMiddleOfABlock) {
    for (size_t words_before : {0, 1, 13}) {
        for (uint32_t offset : {3u, 9u, 31u, 2u}) {
            SCOPED_TRACE(testing::Message() << "words before " << words_before << " offset " << offset);
            bytes body, expected;
            for (size_t w = 0; w < words_before; ++w) {
                append_u32le(body, 1u << 31);
                for (size_t i = 0; i < 31; ++i) {
                    body.push_back(uint8_t('a' + (w * 31 + i) % 23));
                    expected.push_back(body.back());
                }
            }
            append_u32le(body, 1);
            body.push_back(uint8_t(offset << 2));
            const bool valid = offset >= 3 && offset <= expected.size();
            for (uint32_t k = 0; k < 3 && valid; ++k) expected.push_back(expected[expected.size() - offset]);
            for (size_t i = 0; i < 600; ++i) {
                body.push_back(uint8_t(i * 13 + 5));
                expected.push_back(body.back());
            }
            const uint32_t size = uint32_t(words_before * 31 + 3 + 600);
            const bytes block = long_block(body, size);
            const auto out = decode(block, size);
            EXPECT_EQ(out.has_value(), valid);
            if (valid && out) { EXPECT_TRUE(*out == expected); }
            expect_agrees_with_model(block, size);
        }
    }
}

// --- Literal runs and tail mode ---------------------------------------------

// With size 28 the fast limit is 17: the run of four that starts at 16 is
// copied whole, so the back-reference flag after it (at 20) is still a
// back-reference; a decoder that went into tail mode at 17 would copy the
// token bytes as literals.
TEST(DecompressBlockTail, RunCrossingTheFastLimitIsCopiedWholeAndNextFlagHonoured) {
    body_builder b;
    b.literal_pattern(20).ref(form::one_byte, 3, 3).literal_pattern(5);
    ASSERT_EQ(b.size(), 28u);
    const auto out = decode(short_block(b.body(), b.size()), b.size());
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == b.expected());
}

// A literal flag exactly at the fast limit starts tail mode: from there on a
// back-reference flag no longer counts, and its token byte is copied as a
// literal. Size 25, limit 14: literals and a back-reference reach 14.
TEST(DecompressBlockTail, LiteralFlagAtTheFastLimitStartsTailMode) {
    body_builder b;
    b.literal_pattern(11).ref(form::one_byte, 3, 3).literals("a").ref(form::one_byte, 3, 3).literals("bcdefghij");
    bytes expected(b.expected().begin(), b.expected().begin() + 14);
    const bytes tail = {'a', 3 << 2, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    expected.insert(expected.end(), tail.begin(), tail.end());
    const auto out = decode(short_block(b.body(), 25), 25);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == expected);
}

// A control word that runs out in tail mode is skipped, not read: the bytes
// in its place would, as a control word, have one flag and so force another
// skip after one byte.
TEST(DecompressBlockTail, ControlWordRunningOutInTailModeIsSkipped) {
    const bytes one_flag_word = {0x02, 0x00, 0x00, 0x00};
    struct tail_case {
        uint32_t first_word;
        size_t literals_before_skip;
        size_t size;
    };
    // size 35: runs of 4 up to 24, tail copies 7 more, the word runs out at
    // 31. size 10: a first word with two flags runs out after 2 bytes.
    // size 31: the word runs out exactly at the end and is never skipped.
    for (const tail_case& c : {tail_case{1u << 31, 31, 35}, tail_case{1u << 2, 2, 10},
                               tail_case{1u << 31, 31, 31}}) {
        SCOPED_TRACE(c.size);
        bytes body;
        append_u32le(body, c.first_word);
        bytes expected;
        for (size_t i = 0; i < c.size; ++i) {
            if (i == c.literals_before_skip)
                body.insert(body.end(), one_flag_word.begin(), one_flag_word.end());
            body.push_back(uint8_t('a' + i % 26));
            expected.push_back(uint8_t('a' + i % 26));
        }
        const auto out = decode(short_block(body, uint32_t(c.size)), uint32_t(c.size));
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == expected);
        // Without the skipped word's bytes the body is short.
        if (c.literals_before_skip < c.size) {
            bytes cut(body.begin(), body.begin() + 4 + c.literals_before_skip + 3);
            EXPECT_FALSE(decode(short_block(cut, uint32_t(c.size)), uint32_t(c.size)).has_value());
        }
    }
}

// A control word of 0 has no sentinel: every later flag is a literal, no
// further control word is read, and tail mode never skips one.
TEST(DecompressBlockTail, ControlWordWithoutSentinelMakesEverythingLiteral) {
    for (uint32_t size : {5u, 40u, 1000u}) {
        SCOPED_TRACE(size);
        bytes body = {0, 0, 0, 0};
        bytes expected;
        for (uint32_t i = 0; i < size; ++i) expected.push_back(uint8_t(i * 37 + 1));
        body.insert(body.end(), expected.begin(), expected.end());
        const auto out = decode(long_block(body, size), size);
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == expected);
    }
}

// Below 11 bytes every literal flag is tail mode, so flags after the first
// literal are ignored; size 0 ends at the first literal flag.
TEST(DecompressBlockTail, SmallSizes) {
    const bytes letters = text_bytes("abcdefghij");
    for (uint32_t size = 0; size <= 10; ++size) {
        SCOPED_TRACE(size);
        // First flag literal, the rest of the word all back-reference flags.
        bytes body;
        append_u32le(body, 0xFFFFFFFEu);
        body.insert(body.end(), letters.begin(), letters.begin() + size);
        const auto out = decode(short_block(body, size), size);
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == bytes(letters.begin(), letters.begin() + size));
        // One literal byte short.
        bytes cut(body.begin(), body.end() - (size ? 1 : 0));
        if (size) { EXPECT_FALSE(decode(short_block(cut, size), size).has_value()); }
    }
    // Size 0: a back-reference flag first would write past the output; a
    // body without its first control word is short.
    bytes ref_first;
    append_u32le(ref_first, 0x80000001u);
    ref_first.push_back(3 << 2);
    EXPECT_FALSE(decode(short_block(ref_first, 0), 0).has_value());
    EXPECT_FALSE(decode(short_block({0x00, 0x00, 0x80}, 0), 0).has_value());
    EXPECT_FALSE(decode({}, 0).has_value());
    EXPECT_FALSE(decode({0x4F, 0, 0, 0}, 0).has_value());  // long header cut short
}

// --- Corrupt bodies ---------------------------------------------------------

TEST(DecompressBlockCorrupt, BadOffsetsAndLengthsAreRejected) {
    struct bad_case {
        const char* what;
        size_t prefix;
        form f;
        uint32_t offset, length;
        size_t tail;
    };
    const bad_case cases[] = {
        {"offset 0", 10, form::one_byte, 0, 3, 20},
        {"offset 1", 10, form::two_byte_short, 1, 3, 20},
        {"offset 2", 10, form::two_byte_long, 2, 9, 20},
        {"offset 0, fast loop", 1000, form::four_byte, 0, 200, 400},
        {"offset 1, fast loop", 1000, form::three_byte, 1, 30, 400},
        {"offset 2, fast loop", 1000, form::one_byte, 2, 3, 400},
        {"offset beyond output", 10, form::one_byte, 11, 3, 20},
        {"offset beyond output, fast loop", 1000, form::four_byte, 1001, 258, 400},
        {"offset beyond output, first token", 0, form::three_byte, 3, 3, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        body_builder b;
        b.literal_pattern(c.prefix).ref(c.f, c.offset, c.length).literal_pattern(c.tail);
        EXPECT_FALSE(decode(long_block(b.body(), b.size()), b.size()).has_value());
        EXPECT_FALSE(model_decode(long_block(b.body(), b.size()), b.size()).has_value());
    }
    // The offset equal to all that was produced is still valid.
    body_builder edge;
    edge.literal_pattern(10).ref(form::one_byte, 10, 3).literal_pattern(20);
    EXPECT_TRUE(decode(long_block(edge.body(), edge.size()), edge.size()) == edge.expected());
    // The same in the fast loop's first step, at the offsets whose pattern
    // load or moves start right at the output's first byte: one more would
    // reach before it.
    for (uint32_t produced = 3; produced <= 33; ++produced) {
        SCOPED_TRACE(testing::Message() << "fast loop, " << produced << " bytes produced");
        body_builder good, bad;
        good.literal_pattern(produced).ref(form::four_byte, produced, 40).literal_pattern(400);
        bad.literal_pattern(produced).ref(form::four_byte, produced + 1, 40).literal_pattern(400);
        EXPECT_TRUE(decode(long_block(good.body(), good.size()), good.size()) == good.expected());
        EXPECT_FALSE(decode(long_block(bad.body(), bad.size()), bad.size()).has_value());
        EXPECT_FALSE(model_decode(long_block(bad.body(), bad.size()), bad.size()).has_value());
    }
}

TEST(DecompressBlockCorrupt, LengthPastTheEndOfTheOutputIsRejected) {
    for (size_t prefix : {3, 600}) {
        for (uint32_t overshoot : {1u, 2u, 100u}) {
            SCOPED_TRACE(testing::Message() << "prefix " << prefix << " overshoot " << overshoot);
            body_builder b;
            b.literal_pattern(prefix).ref(form::four_byte, 3, 200);
            const uint32_t size = b.size() - overshoot;
            EXPECT_FALSE(decode(long_block(b.body(), size), size).has_value());
            // With the full size the same body is valid.
            EXPECT_TRUE(decode(long_block(b.body(), b.size()), b.size()) == b.expected());
        }
    }
}

// Every prefix of a real block either fails or (when only padding was cut)
// gives the full result; never a read or write outside the buffers.
TEST(DecompressBlockCorrupt, BlockCutShortAtEveryLength) {
    for (const auto& e : read_manifest()) {
        if (!(e.flags & 1) || e.raw_size > 20000) continue;
        SCOPED_TRACE(e.name);
        const bytes block = vector_block(e);
        const bytes raw = vector_raw(e);
        size_t successes = 0;
        for (size_t length = 0; length < block.size(); ++length) {
            const auto out = decode(bytes(block.begin(), block.begin() + length), e.raw_size);
            if (out) {
                ++successes;
                ASSERT_TRUE(*out == raw) << "cut at " << length;
            }
        }
        // Only padding beyond the body may go: the reference compressor pads
        // blocks below 9 body bytes.
        EXPECT_LE(successes, size_t(9));
    }
}

// Random garbage and real blocks with a few bytes changed: the decoder and
// the plain model agree on success and on every byte of the result.
TEST(DecompressBlockCorrupt, AgreesWithThePlainModelOnRandomAndDamagedBodies) {
    std::mt19937 rng(12345);
    size_t valid = 0;
    for (int round = 0; round < 3000; ++round) {
        bytes block(rng() % 700);
        for (auto& byte : block) byte = uint8_t(rng() % 4 == 0 ? 0 : rng());
        const uint64_t body = block.size() > 9 ? block.size() - 9 : 0;
        const uint32_t size = uint32_t(rng() % (std::min<uint64_t>(max_decoded_size(body), 5000) + 1));
        expect_agrees_with_model(block, size);
        if (model_decode(block, size)) ++valid;
    }
    std::vector<bytes> sources;
    for (const auto& e : read_manifest())
        if ((e.flags & 1) && e.raw_size <= 12000 && e.raw_size >= 200) sources.push_back(vector_block(e));
    ASSERT_FALSE(sources.empty());
    for (int round = 0; round < 2000; ++round) {
        bytes block = sources[rng() % sources.size()];
        const size_t header = block_header_length(block[0]);
        const uint32_t size = header == 9 ? le32(&block[5]) : block[2];
        for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k)
            block[header + rng() % (block.size() - header)] = uint8_t(rng());
        expect_agrees_with_model(block, size);
        if (model_decode(block, size)) ++valid;
    }
    // Some damaged blocks still decode (a changed literal, say), so both the
    // success and the failure paths were compared.
    EXPECT_GT(valid, 10u);
}

// Random token streams, long enough for the fast loop: literal runs of
// every length (some to the end of a word, some across it), words ended
// early, back-references of every form with offsets from 3 (mostly short
// ones) up to all that exists and lengths over the form's whole range, in
// any order, then at least 11 literals. Intact, each decodes to the
// builder's bytes; cut short, with bytes changed, or decoded to a size a
// little off, the decoder and the plain model agree on every one.
TEST(DecompressBlockCorrupt, RandomTokenStreamsAgreeWithThePlainModel) {
    struct form_range {
        form f;
        uint32_t max_offset, min_length, max_length;
    };
    const form_range forms[] = {
        {form::one_byte, 63, 3, 3},           {form::two_byte_short, 16383, 3, 3},
        {form::two_byte_long, 1023, 3, 18},   {form::three_byte, 131071, 3, 33},
        {form::four_byte, 131071, 3, 258},
    };
    std::mt19937 rng(2024);
    size_t refused = 0, accepted = 0;
    for (int round = 0; round < 1200; ++round) {
        body_builder b;
        const auto random_literals = [&](size_t n) {
            std::string s;
            for (size_t i = 0; i < n; ++i) s.push_back(char(rng() % 4 ? 'a' + rng() % 6 : rng()));
            b.literals(s);
        };
        random_literals(3 + rng() % 6);
        const size_t target = round % 5 == 0 ? 300 + rng() % 200 : 400 + rng() % 6000;
        while (b.size() < target) {
            const uint32_t pick = rng() % 16;
            if (pick < 4) {
                random_literals(pick == 0 ? rng() % 40 : rng() % 4);
            } else if (pick == 4) {
                b.end_word();
            } else {
                const form_range& r = forms[rng() % 5];
                const uint32_t reach = std::min(r.max_offset, b.size());
                const uint32_t near = std::min<uint32_t>(reach, 70);
                const uint32_t offset = rng() % 2 ? 3 + rng() % (near - 2) : 3 + rng() % (reach - 2);
                const uint32_t length = r.min_length + rng() % (r.max_length - r.min_length + 1);
                b.ref(r.f, offset, length);
            }
        }
        random_literals(11 + rng() % 30);
        const bytes block = long_block(b.body(), b.size());
        SCOPED_TRACE(testing::Message() << "round " << round << " size " << b.size());

        const auto out = decode(block, b.size());
        ASSERT_TRUE(out.has_value());
        ASSERT_TRUE(*out == b.expected());
        ASSERT_TRUE(model_decode(block, b.size()) == b.expected());

        const bytes cut(block.begin(), block.begin() + 9 + rng() % (block.size() - 9));
        expect_agrees_with_model(cut, b.size());
        bytes damaged = block;
        for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k)
            damaged[9 + rng() % (damaged.size() - 9)] = uint8_t(rng());
        expect_agrees_with_model(damaged, b.size());
        for (const uint32_t size : {b.size() - 1, b.size() + 1, uint32_t(rng() % b.size())}) {
            expect_agrees_with_model(block, size);
            (model_decode(block, size) ? accepted : refused) += 1;
        }
        (model_decode(damaged, b.size()) ? accepted : refused) += 1;
    }
    // Both verdicts were compared, many times each.
    EXPECT_GT(refused, 500u);
    EXPECT_GT(accepted, 500u);
}

// --- Size bound -------------------------------------------------------------

// The densest body: 258-byte back-references, 4 bytes each, 31 to a control
// word. It must stay within the bound for its body length.
TEST(DecompressBlockBound, DensestBodiesStayWithinTheBound) {
    for (int refs : {1, 31, 32, 1000}) {
        body_builder b;
        b.literals("abc");
        for (int i = 0; i < refs; ++i) b.ref(form::four_byte, 3, 258);
        const bytes body = b.body();
        EXPECT_LE(uint64_t(b.size()), max_decoded_size(body.size())) << refs;
        EXPECT_TRUE(decode(long_block(body, b.size()), b.size()) == b.expected());
    }
    // A body too short to hold even a control word decodes to nothing.
    EXPECT_EQ(max_decoded_size(0), 0u);
    EXPECT_EQ(max_decoded_size(UINT64_MAX), UINT64_MAX);
}

// --- Test encoder -----------------------------------------------------------

bytes make_data(int kind, size_t n, std::mt19937& rng) {
    bytes d(n);
    static const char* const words[] = {"the ", "quick ", "brown ", "fox ", "jumps\n", "over ",
                                        "lazy ", "dog, ", "and ", "then "};
    std::string text;
    switch (kind) {
        case 0: for (auto& b : d) b = uint8_t(rng()); break;               // random
        case 1: for (auto& b : d) b = 0x41; break;                         // one run
        case 2: for (size_t i = 0; i < n; ++i) d[i] = uint8_t("xyz"[i % 3]); break;
        case 3:                                                           // text
            while (text.size() < n) text += words[rng() % 10];
            if (n) std::memcpy(d.data(), text.data(), n);
            break;
        default:                                                          // runs of varied length
            for (size_t i = 0; i < n;) {
                const size_t len = 1 + rng() % 40;
                const uint8_t v = uint8_t(rng() % 4);
                for (size_t k = 0; k < len && i < n; ++k) d[i++] = v;
            }
    }
    return d;
}

void check_header(const bytes& block, size_t n, bool long_requested, bool compressed) {
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0] & 1, compressed ? 1 : 0);
    const bool is_long = block[0] & 2;
    if (long_requested) { EXPECT_TRUE(is_long); }
    if (is_long) {
        ASSERT_GE(block.size(), 9u);
        EXPECT_EQ(le32(&block[1]), block.size());
        EXPECT_EQ(le32(&block[5]), n);
        // The short header was asked for and would have fitted.
        if (!long_requested) { EXPECT_TRUE(block.size() - 6 > 255 || n > 255); }
    } else {
        ASSERT_GE(block.size(), 3u);
        ASSERT_LE(block.size(), 255u);
        EXPECT_EQ(block[1], block.size());
        EXPECT_EQ(block[2], n);
    }
}

TEST(QlzEncoder, RoundTripsEverySizeUpTo300AndLargeInputs) {
    std::mt19937 rng(99);
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 300; ++n) sizes.push_back(n);
    for (size_t n : {4096, 65536, 200000, 1 << 20}) sizes.push_back(n);
    for (int kind = 0; kind < 5; ++kind) {
        for (size_t n : sizes) {
            const bytes data = make_data(kind, n, rng);
            for (bool long_header : {false, true}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " n " << n << " long " << long_header);
                const bytes block = qlz_compress_level3(data.data(), n, long_header);
                check_header(block, n, long_header, true);
                const auto out = decode(block, uint32_t(n));
                ASSERT_TRUE(out.has_value());
                ASSERT_TRUE(*out == data);
                ASSERT_TRUE(model_decode(block, uint32_t(n)) == data);
            }
        }
    }
}

TEST(QlzEncoder, CompressesRepetitiveData) {
    std::mt19937 rng(7);
    const struct {
        int kind;
        size_t n, most;
    } cases[] = {{1, 40000, 1000}, {2, 40000, 1000}, {3, 100000, 60000}, {4, 100000, 40000}};
    for (const auto& c : cases) {
        const bytes data = make_data(c.kind, c.n, rng);
        const bytes block = qlz_compress_level3(data.data(), data.size(), true);
        EXPECT_LT(block.size(), c.most) << "kind " << c.kind;
    }
}

TEST(QlzEncoder, StoredBlocksCarryTheDataAsBody) {
    std::mt19937 rng(3);
    for (size_t n : {0, 1, 200, 252, 253, 300, 70000}) {
        for (bool long_header : {false, true}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " long " << long_header);
            const bytes data = make_data(0, n, rng);
            const bytes block = qlz_store(data.data(), n, long_header);
            check_header(block, n, long_header, false);
            const size_t header = block_header_length(block[0]);
            ASSERT_EQ(block.size(), header + n);
            EXPECT_TRUE(bytes(block.begin() + header, block.end()) == data);
        }
    }
}

}  // namespace
