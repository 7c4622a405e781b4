/*
 * Finds and decodes entry records in a TOC held in memory, checking bounds before a field is
 * loaded. Callers step onward by record_length and give entry_refusal the converted name, not
 * record.name.
 */
#include "packsplit/toc_records.h"

#include <cstring>

#include "common/little_endian.h"
#include "common/safe_names.h"

const uint8_t toc_marker[toc_marker_length] = {
    'F', 'i', 'l', 'e', 'N', 'a', 'm', 'e', 0x10, 'r', 'e', 'a', 'd', 'S', 't', 'a', 'r', 't',
    'B', 'y', 't', 'e', 'P', 'o', 's', 0x0A, 'B', 'y', 't', 'e', 'L', 'e', 'n', 'g', 't', 'h'};

bool find_toc_marker(const uint8_t* toc, size_t toc_size, size_t& marker_start) {
    if (toc_size < toc_marker_length) return false;
    // The test precedes the decrement, so offset 0 is tried without wrapping; a 36-byte block
    // tries only m = 0.
    for (size_t m = toc_size - toc_marker_length + 1; m-- > 0;) {
        if (toc[m] == toc_marker[0] && std::memcmp(toc + m, toc_marker, toc_marker_length) == 0) {
            marker_start = m;
            return true;
        }
    }
    return false;
}

bool read_toc_record(const uint8_t* toc, size_t toc_size, size_t r, toc_record& record) {
    // name_length, name, 8-byte start, 4-byte byte_length, 18 skipped bytes.
    if (r >= toc_size) return false;
    size_t name_length = toc[r];
    // With r = 0 and a 5-byte name, fields_end is 18, while the next record starts at 36.
    size_t fields_end = r + 1 + name_length + 12;
    if (fields_end > toc_size) return false;
    const uint8_t* name = toc + r + 1;
    record.name.assign(reinterpret_cast<const char*>(name), name_length);
    record.start = load_u64le(name + name_length);
    record.byte_length = load_u32le(name + name_length + 8);
    record.record_length = name_length + 31;
    return true;
}

const char* entry_refusal(const std::string& name, const toc_record& record, uint64_t data_area) {
    // Checked on the converted name: that is the one the file system sees
    // (a YEN SIGN has become a backslash by now).
    if (is_unsafe_name(name)) return "unsafe name (absolute or with a \"..\" component)";
    // Subtracts because start + byte_length could wrap in 64 bits; the first test keeps the
    // difference from underflowing.
    if (record.start > data_area || record.byte_length > data_area - record.start)
        return "lies past the end of the archive";
    return nullptr;
}
