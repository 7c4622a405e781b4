#include "packsplit/archive_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/fatal.h"
#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/safe_names.h"
#include "packsplit/decompress_block.h"
#include "packsplit/entry_content.h"
#include "packsplit/entry_names.h"
#include "common/little_endian.h"
#include "packsplit/toc_records.h"

namespace {

// Decoded bytes looked at: enough for a raw picture's size header.
constexpr uint32_t looked_at_bytes = 16;
// Stored bytes read of an entry: the longest block header, and the body
// bytes that the first looked_at_bytes decoded bytes can depend on.
constexpr uint32_t head_bytes = 9 + 5 * looked_at_bytes + 4;

struct entry_summary {
    const char* damage = nullptr;  // extraction's reason, or nullptr
    const char* kind = "";
    uint32_t decoded = 0;
    uint8_t start[looked_at_bytes] = {};  // the first decoded bytes
};

entry_summary damaged(const char* why) {
    entry_summary s;
    s.damage = why;
    return s;
}

// What unpack_entry would make of the entry, decided from its first
// head_length stored bytes (all of them when the entry is shorter than
// head_bytes); follows unpack_entry's checks in order.
entry_summary summarise(const uint8_t* head, uint32_t head_length, uint32_t byte_length) {
    entry_summary s;
    if (byte_length >= 8 && std::memcmp(head, "UnityRaw", 8) == 0) {
        s.kind = "UnityRaw";
        s.decoded = byte_length;
        std::memcpy(s.start, head, std::min(looked_at_bytes, byte_length));
        return s;
    }
    if (byte_length == 0) return damaged("block shorter than its header");
    const uint8_t flags = head[0];
    const uint32_t header_length = block_header_length(flags);
    if (byte_length < header_length) return damaged("block shorter than its header");
    const uint32_t size = (flags & 2) ? load_u32le(head + 5) : head[2];
    const uint32_t body_length = byte_length - header_length;
    s.decoded = size;
    const uint32_t looked_at = std::min(looked_at_bytes, size);
    if ((flags & 1) == 0) {
        if (body_length < size) return damaged("stored body shorter than its decompressed size");
        s.kind = "stored";
        std::memcpy(s.start, head + header_length, looked_at);
        return s;
    }
    if (size > max_decoded_size(body_length))
        return damaged("decompressed size larger than its body can produce");
    if (!decompress_block_start(head, head_length, size, s.start, looked_at))
        return damaged("corrupt compressed body");
    s.kind = "compressed";
    return s;
}

bool list_entry(int fd, uint64_t file_size, uint64_t data_base,
                const toc_record& record) {
    const std::string name = entry_name_from_record(record.name);
    entry_summary s;
    uint8_t head[head_bytes];
    const uint32_t head_length = std::min(head_bytes, record.byte_length);
    const uint64_t data_area = file_size - data_base;
    // The checks extract_entry makes before it reads, in its order.
    if (is_unsafe_name(name)) {
        s = damaged("unsafe name (absolute or with a \"..\" component)");
    } else if (record.start > data_area || record.byte_length > data_area - record.start) {
        s = damaged("lies past the end of the archive");
    } else if (!platform::seek_to(fd, data_base + record.start) ||
               platform::read_fully(fd, head, head_length) != int64_t(head_length)) {
        s = damaged("could not be read in full");
    } else {
        s = summarise(head, head_length, record.byte_length);
    }

    std::string holds;
    uint32_t width, height;
    if (s.damage != nullptr)
        holds = std::string("damaged: ") + s.damage;
    else if (s.decoded >= looked_at_bytes && is_raw_picture(s.start, s.decoded, width, height))
        holds = format_string("%s raw picture %ux%u", s.kind, width, height);
    else
        holds = s.kind;
    const std::string decoded = s.damage != nullptr ? "-" : format_string("%u", s.decoded);
    std::printf("%s\t%llu\t%u\t%s\t%s\n", shown_in_message(name).c_str(),
                static_cast<unsigned long long>(record.start), record.byte_length, holds.c_str(),
                decoded.c_str());
    return s.damage == nullptr;
}

}  // namespace

uint64_t list_archive(const sys_path& path, int fd, uint64_t file_size, const uint8_t* toc,
                      uint32_t toc_size, size_t marker_start) {
    const uint64_t data_base = uint64_t(toc_size) + 4;
    uint64_t damaged_entries = 0;
    toc_record record;
    for (size_t r = marker_start + first_record_offset; r < toc_size; r += record.record_length) {
        if (!read_toc_record(toc, toc_size, r, record)) {
            std::fflush(stdout);  // the lines so far come before the message
            fatal_error("%s: damaged TOC (the record at TOC offset %zu runs past its end)\n",
                        shown_in_message(path).c_str(), r);
        }
        if (!list_entry(fd, file_size, data_base, record)) ++damaged_entries;
    }
    return damaged_entries;
}
