/*
 * Decodes a description with small readers that share one cursor and call each other in stream
 * order, so the order of the statements is the layout. The readers of whole records do not test
 * for an overrun between fields: after one, the remaining fields come out as 0 or empty, and the
 * caller tests once at the end.
 */
#include "partweld/spm_reader.h"

#include "common/little_endian.h"

namespace {

// Moving to the end leaves 0 bytes, so the cursor cannot resume in the middle of a field.
void mark_overrun(spm_cursor& cursor) {
    cursor.overrun = true;
    cursor.position = cursor.end;
}

// N comes from the array in the struct, so resizing that array changes how many bytes are consumed
// and shifts every later field.
template <size_t N>
void read_values(spm_cursor& cursor, int32_t (&values)[N]) {
    for (auto& v : values) v = int32_t(read_uint32(cursor));
}

int32_t read_int32(spm_cursor& cursor) { return int32_t(read_uint32(cursor)); }

}  // namespace

uint32_t read_uint32(spm_cursor& cursor) {
    if (cursor.overrun || cursor.bytes_left() < 4) {
        mark_overrun(cursor);
        return 0;
    }
    const uint8_t* p = cursor.position;
    cursor.position += 4;
    return load_u32le(p);
}

std::string read_string(spm_cursor& cursor) {
    uint32_t length = read_uint32(cursor);
    if (cursor.overrun) return std::string();
    if (length > cursor.bytes_left()) {
        mark_overrun(cursor);
        return std::string();
    }
    std::string text(reinterpret_cast<const char*>(cursor.position), length);
    // Rounds up to a multiple of 4: 5 becomes 8, 12 stays 12. The sum is 64-bit because a length
    // near 2^32 would wrap to a small number.
    uint64_t padded = (uint64_t(length) + 3) & ~uint64_t(3);
    cursor.position += padded < cursor.bytes_left() ? padded : cursor.bytes_left();
    return text;
}

spm_quad read_quad(spm_cursor& cursor) {
    spm_quad quad;
    read_values(cursor, quad.values);
    return quad;
}

spm_chip read_chip(spm_cursor& cursor) {
    spm_chip chip;
    read_values(cursor, chip.values);
    return chip;
}

spm_frame read_frame(spm_cursor& cursor) {
    spm_frame frame;
    read_values(cursor, frame.values);
    frame.quads = read_list<spm_quad>(cursor, SPM_MIN_QUAD_BYTES, read_quad);
    frame.chips = read_list<spm_chip>(cursor, SPM_MIN_CHIP_BYTES, read_chip);
    return frame;
}

spm_sequence_entry read_sequence_entry(spm_cursor& cursor) {
    spm_sequence_entry entry;
    entry.value = read_int32(cursor);
    entry.items = read_list<int32_t>(cursor, SPM_MIN_INT32_BYTES, read_int32);
    return entry;
}

spm_sequence read_sequence(spm_cursor& cursor) {
    spm_sequence sequence;
    sequence.name = read_string(cursor);
    read_values(cursor, sequence.values);
    sequence.entries =
        read_list<spm_sequence_entry>(cursor, SPM_MIN_ENTRY_BYTES, read_sequence_entry);
    return sequence;
}

spm_description read_description(spm_cursor& cursor) {
    spm_description d;
    // A 12-character version takes 4 + 12 bytes and no padding, so header starts 16 bytes in.
    d.version = read_string(cursor);
    read_values(cursor, d.header);
    d.frames = read_list<spm_frame>(cursor, SPM_MIN_FRAME_BYTES, read_frame);
    d.value_after_frames = read_int32(cursor);
    d.part_names = read_list<std::string>(cursor, SPM_MIN_STRING_BYTES, read_string);
    read_values(cursor, d.values_after_part_names);
    d.sequences = read_list<spm_sequence>(cursor, SPM_MIN_SEQUENCE_BYTES, read_sequence);
    d.aux_name = read_string(cursor);
    d.sheet_name = read_string(cursor);
    return d;
}
