/*
 * Checks read_description and its field readers against byte images, some spelled out by hand and
 * some produced by build_description. Each test copies its bytes into an exact_buffer, reads them
 * through an spm_cursor, and then looks at the decoded values, at where the position stopped and
 * at the overrun flag. A complete read leaves the position directly behind the last field and
 * overrun clear. A read that runs short is reported through the flag alone, with the position left
 * at the end, so the flag has to be looked at before the returned description means anything.
 */
#include "partweld/spm_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

// A heap copy of exactly the given bytes, so that a read past its end is an
// address-sanitizer error rather than a read of neighbouring test data.
struct exact_buffer {
    // Owns the bytes that the cursors point into, so the buffer has to outlive each cursor taken
    // from it.
    std::unique_ptr<uint8_t[]> storage;
    size_t size;
    // length may be smaller than data, which is how the tests cut a description short, but never
    // larger, because the copy takes length bytes from data. Length 0 still allocates one byte
    // while size stays 0, so the cursor then starts at its own end.
    explicit exact_buffer(const bytes& data, size_t length)
        : storage(new uint8_t[length == 0 ? 1 : length]), size(length) {
        if (length != 0) std::memcpy(storage.get(), data.data(), length);
    }
    // Each call starts a fresh cursor at the first byte; reading through one cursor does not move
    // another.
    spm_cursor cursor() const { return spm_cursor{storage.get(), storage.get() + size}; }
};

// Decodes four little-endian bytes without the reader under test. Each byte is widened to uint32_t
// before the shift, since a plain uint8_t would become a signed int and a high byte of 0x80 or
// more would not fit after << 24. The caller keeps at + 3 inside b.
uint32_t load_u32(const bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Overwrites four existing bytes in little-endian order and does not grow b: 0x7FFFFFFF is stored
// as FF FF FF 7F.
void store_u32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One element in every list, every string non-empty except aux_name and
// sheet_name; its field offsets are worked out in the count tests below.
spm_description one_of_each() {
    // One chip, one quad, one sequence with one entry and one item put every count field into the
    // stream. Adding or lengthening anything here moves the offsets that the count test lists.
    spm_description d = make_description("", {"p"}, {make_frame(3, 4, {make_chip(0, 1, 2, 3, 4, 5, 6)})});
    d.frames[0].quads.push_back(spm_quad{{1, 2, 3, 4}});
    spm_sequence sequence;
    sequence.name = "s";
    sequence.entries.push_back(spm_sequence_entry{7, {8}});
    d.sequences.push_back(sequence);
    return d;
}

// Spelled out by hand so that the layout is checked without build_description. The sum is 16 for
// the version (length plus 12 characters), 12 for the header, 4 + 4 for frames and the value after
// them, 4 + 8 for part names and the values after them, and 4 each for sequences, aux_name and
// sheet_name: 60.
TEST(SpmReader, EmptyDescriptionIsSixtyBytesAndStopsBehindItself) {
    bytes b;
    append_u32le(b, 12);
    for (char c : std::string("SPM VER-2.00")) b.push_back(uint8_t(c));
    append_u32le(b, 0x04030201);  // header
    // Has the top bit set and must come back as -2, which shows that header values are signed.
    append_u32le(b, 0xFFFFFFFE);
    append_u32le(b, 5);
    append_u32le(b, 0);  // frames
    append_u32le(b, 0x80000000);  // value_after_frames
    append_u32le(b, 0);  // part names
    append_u32le(b, 9);  // values_after_part_names
    append_u32le(b, 10);
    append_u32le(b, 0);  // sequences
    append_u32le(b, 0);  // aux_name
    append_u32le(b, 0);  // sheet_name
    ASSERT_EQ(b.size(), 60u);
    append_u32le(b, 0xDEADBEEF);  // whatever follows is not part of it

    exact_buffer buffer(b, b.size());
    spm_cursor cursor = buffer.cursor();
    spm_description d = read_description(cursor);
    EXPECT_FALSE(cursor.overrun);
    // Stopping at 60 of the 64 bytes proves that the trailing word was not consumed.
    EXPECT_EQ(cursor.position - buffer.storage.get(), 60);
    EXPECT_EQ(d.version, "SPM VER-2.00");
    EXPECT_EQ(d.header[0], 0x04030201);
    EXPECT_EQ(d.header[1], -2);
    EXPECT_EQ(d.header[2], 5);
    EXPECT_EQ(d.value_after_frames, INT32_MIN);
    EXPECT_EQ(d.values_after_part_names[0], 9);
    EXPECT_EQ(d.values_after_part_names[1], 10);
    EXPECT_TRUE(d.frames.empty());
    EXPECT_TRUE(d.part_names.empty());
    EXPECT_TRUE(d.sequences.empty());
    EXPECT_TRUE(d.aux_name.empty());
    EXPECT_TRUE(d.sheet_name.empty());
}

// A frame takes nine 4-byte values, a quad count and a chip count, 44 bytes, and each chip adds
// 48, so two chips make 44 + 2 * 48 = 140. The extreme values tell signed fields from unsigned
// ones: dest_x keeps -10, while width and source_x keep values above INT32_MAX.
TEST(SpmReader, FrameWithTwoChipsTakes140BytesAndKeepsSignedness) {
    spm_chip first = make_chip(1, -10, -5, 7, 8, 9, 10);
    spm_chip second = make_chip(0, 2147483647, 3, 0xFFFFFFF0u, 0, 1, 2);
    // Indices 3 and 11 are set directly because no accessor is used for them here; 11 is the last
    // of the chip's twelve values, so a chip read one word short would show.
    first.values[3] = -3;
    first.values[11] = 44;
    spm_frame frame = make_frame(0xFFFFFFFFu, 20, {first, second});
    frame.values[0] = -1;
    frame.values[8] = 88;
    bytes b = build_description(make_description("", {}, {frame}));
    ASSERT_EQ(b.size(), 60u + 140u);

    exact_buffer buffer(b, b.size());
    spm_cursor cursor = buffer.cursor();
    spm_description d = read_description(cursor);
    ASSERT_FALSE(cursor.overrun);
    EXPECT_EQ(cursor.position, buffer.storage.get() + 200);
    ASSERT_EQ(d.frames.size(), 1u);
    const spm_frame& f = d.frames[0];
    EXPECT_EQ(f.width(), 0xFFFFFFFFu);
    EXPECT_EQ(f.height(), 20u);
    EXPECT_EQ(f.values[0], -1);
    EXPECT_EQ(f.values[8], 88);
    EXPECT_TRUE(f.quads.empty());
    ASSERT_EQ(f.chips.size(), 2u);
    EXPECT_EQ(f.chips[0].part_index(), 1u);
    EXPECT_EQ(f.chips[0].dest_x(), -10);
    EXPECT_EQ(f.chips[0].dest_y(), -5);
    EXPECT_EQ(f.chips[0].values[3], -3);
    EXPECT_EQ(f.chips[0].source_x(), 7u);
    EXPECT_EQ(f.chips[0].source_y(), 8u);
    EXPECT_EQ(f.chips[0].source_width(), 9u);
    EXPECT_EQ(f.chips[0].source_height(), 10u);
    EXPECT_EQ(f.chips[0].values[11], 44);
    EXPECT_EQ(f.chips[1].dest_x(), 2147483647);
    EXPECT_EQ(f.chips[1].source_x(), 0xFFFFFFF0u);
}

TEST(SpmReader, StringsArePaddedToFourBytesWhateverThePaddingHolds) {
    // occupies is the 4-byte length plus the text rounded up to a multiple of four: "abcde" takes
    // 4 + 8 = 12, "abcd" needs no padding and takes 8, and an empty string is its length alone.
    struct case_t {
        std::string text;
        size_t occupies;
    } cases[] = {
        {"", 4}, {"a", 8}, {"ab", 8}, {"abc", 8}, {"abcd", 8}, {"abcde", 12},
        {std::string("\x83\x5C\0z", 4), 8},  // Shift_JIS and a zero byte stay as stored
        {"SPM VER-2.00", 16},
    };
    for (const case_t& c : cases) {
        // Zero and non-zero padding must read alike, so the reader can neither demand zeros nor
        // let padding leak into the text.
        for (uint8_t padding : {uint8_t(0x00), uint8_t(0xFF)}) {
            SCOPED_TRACE("length " + std::to_string(c.text.size()) + " padding " +
                         std::to_string(padding));
            bytes b;
            append_spm_string(b, c.text, padding);
            ASSERT_EQ(b.size(), c.occupies);
            // A marker word behind the string: it reads back intact only if the padding was
            // skipped exactly.
            append_u32le(b, 0x11223344);
            exact_buffer buffer(b, b.size());
            spm_cursor cursor = buffer.cursor();
            EXPECT_EQ(read_string(cursor), c.text);
            EXPECT_EQ(size_t(cursor.position - buffer.storage.get()), c.occupies);
            EXPECT_EQ(read_uint32(cursor), 0x11223344u);
            EXPECT_FALSE(cursor.overrun);
        }
    }
}

TEST(SpmReader, EveryListKindIsReadInStreamOrder) {
    spm_frame f0 = make_frame(64, 32, {make_chip(2, -1, -2, 3, 4, 5, 6)});
    // Two quads against one chip, with different values throughout, so that swapped lists or
    // swapped counts cannot pass unnoticed.
    f0.quads = {spm_quad{{1, -2, 3, -4}}, spm_quad{{5, 6, 7, 8}}};
    spm_frame f1 = make_frame(1, 1, {make_chip(0, 0, 0, 0, 0, 1, 1), make_chip(1, 9, 9, 9, 9, 9, 9)});
    // The empty name in the middle must keep its place, because chips refer to parts by index.
    spm_description d = make_description("chara/sheet.png", {"arm.png", "", "leg"}, {f0, f1});
    d.header[0] = 11;
    d.value_after_frames = -12;
    d.values_after_part_names[1] = 13;
    spm_sequence walk;
    walk.name = "walk";
    walk.values[2] = -14;
    // The second entry has no items and the idle sequence no entries, so an empty list is followed
    // by more data that must still line up.
    walk.entries = {spm_sequence_entry{15, {1, 2, 3}}, spm_sequence_entry{16, {}}};
    spm_sequence idle;
    idle.name = "idle1";
    d.sequences = {walk, idle};
    d.aux_name = "aux";
    bytes b = build_description(d, 0xCC);
    size_t described = b.size();
    // Five bytes, not a multiple of four, follow the description; the cursor must stop at
    // described and leave them alone.
    b.insert(b.end(), {1, 2, 3, 4, 5});

    exact_buffer buffer(b, b.size());
    spm_cursor cursor = buffer.cursor();
    spm_description r = read_description(cursor);
    ASSERT_FALSE(cursor.overrun);
    EXPECT_EQ(size_t(cursor.position - buffer.storage.get()), described);

    EXPECT_EQ(r.header[0], 11);
    EXPECT_EQ(r.value_after_frames, -12);
    EXPECT_EQ(r.values_after_part_names[1], 13);
    ASSERT_EQ(r.frames.size(), 2u);
    ASSERT_EQ(r.frames[0].quads.size(), 2u);
    EXPECT_EQ(r.frames[0].quads[0].values[1], -2);
    EXPECT_EQ(r.frames[0].quads[1].values[3], 8);
    ASSERT_EQ(r.frames[0].chips.size(), 1u);
    EXPECT_EQ(r.frames[0].chips[0].part_index(), 2u);
    EXPECT_EQ(r.frames[0].width(), 64u);
    EXPECT_EQ(r.frames[0].height(), 32u);
    ASSERT_EQ(r.frames[1].chips.size(), 2u);
    EXPECT_EQ(r.frames[1].chips[1].source_height(), 9u);
    EXPECT_EQ(r.part_names, (std::vector<std::string>{"arm.png", "", "leg"}));
    ASSERT_EQ(r.sequences.size(), 2u);
    EXPECT_EQ(r.sequences[0].name, "walk");
    EXPECT_EQ(r.sequences[0].values[2], -14);
    ASSERT_EQ(r.sequences[0].entries.size(), 2u);
    EXPECT_EQ(r.sequences[0].entries[0].value, 15);
    EXPECT_EQ(r.sequences[0].entries[0].items, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(r.sequences[0].entries[1].items.empty());
    EXPECT_EQ(r.sequences[1].name, "idle1");
    EXPECT_TRUE(r.sequences[1].entries.empty());
    EXPECT_EQ(r.aux_name, "aux");
    EXPECT_EQ(r.sheet_name, "chara/sheet.png");
}

TEST(SpmReader, DescriptionCutAtAnyByteIsReportedWithoutReadingPastTheEnd) {
    // The sheet name fills its 4-byte slots, so every byte belongs to a field.
    spm_description d = one_of_each();
    // Eight characters need no padding. With a padded sheet name the last few cuts would lose only
    // padding, which the reader accepts, and the loop's expectation of an overrun would fail.
    d.sheet_name = "abcd.png";
    d.aux_name = "x";
    bytes b = build_description(d, 0xEE);
    // Covers each shorter length, from an empty buffer up to one byte short. The returned
    // description is ignored, since only the cursor's state is specified after a cut.
    for (size_t length = 0; length < b.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        exact_buffer buffer(b, length);
        spm_cursor cursor = buffer.cursor();
        read_description(cursor);
        EXPECT_TRUE(cursor.overrun);
        EXPECT_EQ(cursor.position, cursor.end);
    }
    // The uncut bytes must read cleanly, or the loop above could pass with a reader that always
    // reports an overrun.
    exact_buffer whole(b, b.size());
    spm_cursor cursor = whole.cursor();
    EXPECT_EQ(read_description(cursor).sheet_name, "abcd.png");
    EXPECT_FALSE(cursor.overrun);
}

TEST(SpmReader, MissingPaddingOfTheLastStringAtTheEndIsNotNeeded) {
    spm_description d = make_description("a.png", {}, {});
    bytes b = build_description(d, 0xEE);
    // "a.png" has five characters and so three padding bytes, which are the last bytes of the
    // description. Cutting 0 to 3 of them loses no text, and the position must still end at
    // cursor.end rather than beyond it.
    for (size_t cut = 0; cut <= 3; ++cut) {
        SCOPED_TRACE("padding bytes missing: " + std::to_string(cut));
        exact_buffer buffer(b, b.size() - cut);
        spm_cursor cursor = buffer.cursor();
        spm_description r = read_description(cursor);
        EXPECT_FALSE(cursor.overrun);
        EXPECT_EQ(r.sheet_name, "a.png");
        EXPECT_EQ(cursor.position, cursor.end);
    }
    // One text byte missing is a description cut short.
    exact_buffer buffer(b, b.size() - 4);
    spm_cursor cursor = buffer.cursor();
    read_description(cursor);
    EXPECT_TRUE(cursor.overrun);
}

TEST(SpmReader, CountOrLengthTooLargeForTheBytesLeftIsAnOverrunNotAnAllocation) {
    const bytes original = build_description(one_of_each());
    // 212 is 16 version + 12 header + 112 frame list (4 + 44 + 16 quad + 48 chip) + 4 + 12 part
    // names + 8 + 40 sequence list + 4 aux_name + 4 sheet_name. The offsets below follow from the
    // same sums, such as 16 + 12 = 28 for the frame count.
    ASSERT_EQ(original.size(), 212u);
    struct field_t {
        const char* what;
        size_t offset;
        uint32_t stored;
        uint32_t element_bytes;  // smallest stream size of one element (1 for text)
    } fields[] = {
        {"version length", 0, 12, 1},      {"frame count", 28, 1, 44},
        {"quad count", 68, 1, 16},         {"chip count", 88, 1, 48},
        {"part name count", 144, 1, 4},    {"part name length", 148, 1, 1},
        {"sequence count", 164, 1, 20},    {"sequence name length", 168, 1, 1},
        {"entry count", 188, 1, 8},        {"item count", 196, 1, 4},
        {"aux_name length", 204, 0, 1},    {"sheet_name length", 208, 0, 1},
    };
    for (const field_t& field : fields) {
        // Confirms that the offset really hits the intended field before it is damaged; a changed
        // layout fails here instead of silently testing some other word.
        ASSERT_EQ(load_u32(original, field.offset), field.stored) << field.what;
        // Bytes behind the count word itself. For the chip count this is 212 - 88 - 4 = 120, room
        // for two chips of 48 bytes, so the smallest count tried is 3.
        size_t left_after = original.size() - field.offset - 4;
        // One more than what is left could hold, and absurdly many.
        for (uint32_t count :
             {uint32_t(left_after / field.element_bytes + 1), 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::string(field.what) + " = " + std::to_string(count));
            // A fresh copy each time, so that exactly one field is wrong per read.
            bytes b = original;
            store_u32(b, field.offset, count);
            exact_buffer buffer(b, b.size());
            spm_cursor cursor = buffer.cursor();
            read_description(cursor);
            EXPECT_TRUE(cursor.overrun);
            EXPECT_EQ(cursor.position, cursor.end);
        }
    }
}

}  // namespace
