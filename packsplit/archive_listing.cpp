#include "packsplit/archive_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/fatal.h"
#include "common/little_endian.h"
#include "common/message_text.h"
#include "common/output_file.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/png/png_writer.h"
#include "common/safe_names.h"
#include "packsplit/decompress_block.h"
#include "packsplit/entry_content.h"
#include "packsplit/entry_names.h"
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

// The error number with which opening an output at target would end
// extraction, 0 when it would open: as output_file decides it, by asking
// what stands there instead of making the temporary file beside it.
int open_error(const sys_path& target) {
    if (target.file_name().empty()) return target.empty() ? ENOENT : EISDIR;
    const int refusal = platform::replacement_refusal(target);
    if (refusal != 0) return refusal;
    if (platform::is_directory(target)) return EISDIR;
    const sys_path dir = target.directory_part();
    return dir.empty() ? 0 : directory_error(dir);
}

bool names_the_directory_itself(const std::string& component) {
    return component.empty() || component == ".";
}

// The same below an output directory that extraction would make first:
// nothing stands in it yet, so every directory the name passes through is
// missing, and only "." (or nothing) between separators names the directory
// itself.
int open_error_in_new_dir(const sys_path& target, const data_name& name) {
    if (target.file_name().empty()) return EISDIR;
    size_t start = 0;
    for (size_t at : separator_positions(name)) {
        if (!names_the_directory_itself(name.bytes.substr(start, at - start))) return ENOENT;
        start = at + 1;
    }
    return names_the_directory_itself(name.bytes.substr(start)) ? EISDIR : 0;
}

// Why extraction would write no file for an entry that unpacks without
// damage, as finish_entry and the writers decide it in their order; empty
// when the file would be written.
std::string output_refusal(const std::string& name, bool raw_picture, uint32_t width,
                           uint32_t height, const command_line& options,
                           output_dir_state dir_state) {
    if (raw_picture && options.png && !png_can_hold(width, height, 4))
        return format_string("a %ux%u picture of 4-byte pixels has no PNG form", width, height);
    const data_name written = raw_picture ? name + picture_extension(options) : name;
    const sys_path target = below_output_dir(options, written);
    if (is_run_input(target)) return "would replace the run's input";
    const int error = dir_state == output_dir_state::present
                          ? open_error(target)
                          : open_error_in_new_dir(target, written);
    return error == 0 ? std::string() : platform::error_text(error);
}

bool list_entry(const listed_archive& archive, const toc_record& record,
                const command_line& options, output_dir_state dir_state) {
    const std::string name = entry_name_from_record(record.name);
    entry_summary s;
    uint8_t head[head_bytes];
    const uint32_t head_length = std::min(head_bytes, record.byte_length);
    const uint64_t data_base = uint64_t(archive.toc_size) + 4;
    const uint64_t data_area = archive.file_size - data_base;
    // The checks extract_entry makes before it reads, in its order.
    if (is_unsafe_name(name)) {
        s = damaged("unsafe name (absolute or with a \"..\" component)");
    } else if (record.start > data_area || record.byte_length > data_area - record.start) {
        s = damaged("lies past the end of the archive");
    } else if (!platform::seek_to(archive.fd, data_base + record.start) ||
               platform::read_fully(archive.fd, head, head_length) != int64_t(head_length)) {
        s = damaged("could not be read in full");
    } else {
        s = summarise(head, head_length, record.byte_length);
    }

    uint32_t width = 0, height = 0;
    const bool raw_picture = s.damage == nullptr && s.decoded >= looked_at_bytes &&
                             is_raw_picture(s.start, s.decoded, width, height);
    std::string refusal = s.damage != nullptr ? s.damage : std::string();
    if (refusal.empty())
        refusal = output_refusal(name, raw_picture, width, height, options, dir_state);
    std::string holds;
    if (!refusal.empty())
        holds = "damaged: " + refusal;
    else if (raw_picture)
        holds = format_string("%s raw picture %ux%u", s.kind, width, height);
    else
        holds = s.kind;
    const std::string decoded = refusal.empty() ? format_string("%u", s.decoded) : "-";
    std::printf("%s\t%llu\t%u\t%s\t%s\n", shown_in_message(name).c_str(),
                static_cast<unsigned long long>(record.start), record.byte_length, holds.c_str(),
                decoded.c_str());
    return refusal.empty();
}

}  // namespace

uint64_t list_archive(const listed_archive& archive, const command_line& options) {
    // Extraction makes the output directory before its first entry, and
    // ends there when it cannot.
    const output_dir_state dir_state = output_dir_without_making(options);
    uint64_t damaged_entries = 0;
    toc_record record;
    for (size_t r = archive.marker_start + first_record_offset; r < archive.toc_size;
         r += record.record_length) {
        if (!read_toc_record(archive.toc, archive.toc_size, r, record)) {
            std::fflush(stdout);  // the lines so far come before the message
            fatal_error("%s: damaged TOC (the record at TOC offset %zu runs past its end)\n",
                        shown_in_message(archive.path).c_str(), r);
        }
        if (!list_entry(archive, record, options, dir_state)) ++damaged_entries;
    }
    return damaged_entries;
}
