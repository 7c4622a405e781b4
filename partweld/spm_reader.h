// Sprite descriptions ("SPM VER-2.00") as they lie inside a resource file,
// and the reader that walks one in place, little-endian, field by field.
//
// Every read is bounded by the cursor's end. A count or length that the
// bytes left cannot hold marks the cursor as overrun: from then on reads
// yield 0 or empty and the cursor stops at the end, so the caller can abandon
// the description without anything outside the mapping being read and
// without allocating from a corrupt count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct spm_cursor {
    const uint8_t* position = nullptr;
    const uint8_t* end = nullptr;
    bool overrun = false;

    uint64_t bytes_left() const { return uint64_t(end - position); }
};

struct spm_quad {
    int32_t values[4] = {};
};

struct spm_chip {
    int32_t values[12] = {};

    uint32_t part_index() const { return uint32_t(values[0]); }
    int32_t dest_x() const { return values[1]; }
    int32_t dest_y() const { return values[2]; }
    uint32_t source_x() const { return uint32_t(values[7]); }
    uint32_t source_y() const { return uint32_t(values[8]); }  // rows from the part's top
    uint32_t source_width() const { return uint32_t(values[9]); }
    uint32_t source_height() const { return uint32_t(values[10]); }
};

struct spm_frame {
    int32_t values[9] = {};
    std::vector<spm_quad> quads;
    std::vector<spm_chip> chips;

    uint32_t width() const { return uint32_t(values[1]); }
    uint32_t height() const { return uint32_t(values[2]); }
};

struct spm_sequence_entry {
    int32_t value = 0;
    std::vector<int32_t> items;
};

struct spm_sequence {
    std::string name;
    int32_t values[3] = {};
    std::vector<spm_sequence_entry> entries;
};

struct spm_description {
    std::string version;
    int32_t header[3] = {};
    std::vector<spm_frame> frames;
    int32_t value_after_frames = 0;
    std::vector<std::string> part_names;
    int32_t values_after_part_names[2] = {};
    std::vector<spm_sequence> sequences;
    std::string aux_name;
    std::string sheet_name;
};

// Smallest stream size of one list element, used to refuse a count that the
// bytes left could not hold before anything is reserved for it.
enum : uint32_t {
    SPM_MIN_QUAD_BYTES = 16,
    SPM_MIN_CHIP_BYTES = 48,
    SPM_MIN_FRAME_BYTES = 36 + 4 + 4,
    SPM_MIN_STRING_BYTES = 4,
    SPM_MIN_ENTRY_BYTES = 4 + 4,
    SPM_MIN_SEQUENCE_BYTES = 4 + 12 + 4,
    SPM_MIN_INT32_BYTES = 4,
};

uint32_t read_uint32(spm_cursor& cursor);

// The text is copied out. Its padding is skipped unread; padding that would
// lie past the end (a string that ends the mapping) is not needed and does
// not count as an overrun.
std::string read_string(spm_cursor& cursor);

// Reads the count, refuses it when count x min_element_bytes exceeds the
// bytes left, then reads the elements in stream order.
template <typename T, typename ElementReader>
std::vector<T> read_list(spm_cursor& cursor, uint32_t min_element_bytes,
                         ElementReader read_element) {
    std::vector<T> list;
    uint32_t count = read_uint32(cursor);
    if (cursor.overrun) return list;
    if (uint64_t(count) * min_element_bytes > cursor.bytes_left()) {
        cursor.overrun = true;
        cursor.position = cursor.end;
        return list;
    }
    list.reserve(count);
    for (uint32_t i = 0; i < count && !cursor.overrun; ++i) list.push_back(read_element(cursor));
    return list;
}

spm_quad read_quad(spm_cursor& cursor);
spm_chip read_chip(spm_cursor& cursor);
spm_frame read_frame(spm_cursor& cursor);
spm_sequence_entry read_sequence_entry(spm_cursor& cursor);
spm_sequence read_sequence(spm_cursor& cursor);

// Reads a whole description starting on its version string's length field;
// the cursor ends on the first byte after sheet_name's padding. Check
// cursor.overrun afterwards: when set, the description ran past the end and
// its contents are incomplete.
spm_description read_description(spm_cursor& cursor);
