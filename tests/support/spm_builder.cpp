/*
 * Serialises a sprite description into its stored bytes by walking the structure in one fixed
 * order. Strings and lists carry their own length, while the fixed value arrays go out bare, so
 * the order of the append calls is the format and moving one shifts everything after it. The small
 * make functions fill a few slots of a record and leave the others as the record types start them.
 */
#include "support/spm_builder.h"

#include <utility>

namespace {

void append_i32(bytes& out, int32_t v) { append_u32le(out, uint32_t(v)); }

// N is taken from the array's type, so a record is written with as many values as its struct
// declares.
template <size_t N>
void append_values(bytes& out, const int32_t (&values)[N]) {
    for (int32_t v : values) append_i32(out, v);
}

}  // namespace

void append_spm_string(bytes& out, const std::string& text, uint8_t padding_byte) {
    append_u32le(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    // Padding is counted from the start of the text, not from the buffer.
    size_t padded = (text.size() + 3) & ~size_t(3);
    // The stored length is that of the bare text. A 5-byte text gets 3 padding bytes, a 4-byte or
    // empty one gets none.
    out.insert(out.end(), padded - text.size(), padding_byte);
}

bytes build_description(const spm_description& d, uint8_t padding_byte) {
    bytes out;
    append_spm_string(out, d.version, padding_byte);
    append_values(out, d.header);
    append_u32le(out, uint32_t(d.frames.size()));
    for (const spm_frame& frame : d.frames) {
        append_values(out, frame.values);
        append_u32le(out, uint32_t(frame.quads.size()));
        for (const spm_quad& quad : frame.quads) append_values(out, quad.values);
        append_u32le(out, uint32_t(frame.chips.size()));
        for (const spm_chip& chip : frame.chips) append_values(out, chip.values);
    }
    append_i32(out, d.value_after_frames);
    append_u32le(out, uint32_t(d.part_names.size()));
    for (const std::string& name : d.part_names) append_spm_string(out, name, padding_byte);
    append_values(out, d.values_after_part_names);
    append_u32le(out, uint32_t(d.sequences.size()));
    for (const spm_sequence& sequence : d.sequences) {
        append_spm_string(out, sequence.name, padding_byte);
        append_values(out, sequence.values);
        append_u32le(out, uint32_t(sequence.entries.size()));
        // Sequences nest one level deeper than frames: each entry has its own value and then its
        // own counted list of items.
        for (const spm_sequence_entry& entry : sequence.entries) {
            append_i32(out, entry.value);
            append_u32le(out, uint32_t(entry.items.size()));
            for (int32_t item : entry.items) append_i32(out, item);
        }
    }
    append_spm_string(out, d.aux_name, padding_byte);
    append_spm_string(out, d.sheet_name, padding_byte);
    return out;
}

spm_chip make_chip(uint32_t part_index, int32_t dest_x, int32_t dest_y, uint32_t source_x,
                   uint32_t source_y, uint32_t width, uint32_t height) {
    // Slots 3 to 6 are not set here. The unsigned arguments are cast to int32_t and cast back when
    // stored, so their bits come out unchanged.
    spm_chip chip;
    chip.values[0] = int32_t(part_index);
    chip.values[1] = dest_x;
    chip.values[2] = dest_y;
    chip.values[7] = int32_t(source_x);
    chip.values[8] = int32_t(source_y);
    chip.values[9] = int32_t(width);
    chip.values[10] = int32_t(height);
    return chip;
}

spm_frame make_frame(uint32_t width, uint32_t height, std::vector<spm_chip> chips) {
    spm_frame frame;
    frame.values[1] = int32_t(width);
    frame.values[2] = int32_t(height);
    frame.chips = std::move(chips);
    return frame;
}

spm_description make_description(const std::string& sheet_name,
                                 std::vector<std::string> part_names,
                                 std::vector<spm_frame> frames) {
    spm_description d;
    // Twelve characters, a multiple of four, so this string is stored without padding.
    d.version = "SPM VER-2.00";
    d.part_names = std::move(part_names);
    d.frames = std::move(frames);
    d.sheet_name = sheet_name;
    return d;
}
