/*
 * Builds the list of an archive's entries in two passes, and reads a single entry on request.
 * list_entries walks the TOC and records each entry's place and name; read_entries then judges and
 * unpacks them, handing each accepted one to read_entry on the workers. The list must be complete
 * before the second pass, because the jobs hold pointers into it. Written names come last, since
 * they depend on the kind each reading found.
 */
#include "packjoin/entry_survey.h"

#include <cstring>

#include "common/ordered_work.h"
#include "common/platform/platform.h"
#include "packsplit/entry_content.h"
#include "packsplit/entry_loading.h"
#include "packsplit/entry_names.h"

namespace {

// What the entries being read may hold at once, beside the one that is
// always let through however large.
constexpr uint64_t survey_budget = uint64_t(256) << 20;

// The kind is already damaged by default, so only the reason is set. The pointer is kept, not the
// text, so why must outlive the reading.
entry_reading damaged(const char* why) {
    entry_reading reading;
    reading.damage = why;
    return reading;
}

}  // namespace

entry_reading read_entry(int fd, uint64_t position, uint32_t length, bool keep_content) {
    // Zeroed because an entry shorter than 8 bytes fills only part of it.
    uint8_t head[8] = {};
    const uint32_t wanted = length < 8 ? length : 8;
    if (platform::read_fully_at(fd, head, wanted, position) != int64_t(wanted))
        return damaged("could not be read in full");
    const loaded_entry loaded = load_entry(fd, position, length);
    if (!loaded.read_in_full) return damaged("could not be read in full");
    if (loaded.content.damage) return damaged(loaded.content.damage);
    entry_reading reading;
    const uint32_t size = loaded.content.size;
    // A body packsplit copies as it stands is read only when asked for:
    // it is neither UnityRaw's nor a picture's, whatever it holds.
    if (keep_content) {
        reading.content.resize(size);
        if (loaded.copy) {
            if (platform::read_fully_at(fd, reading.content.data(), size, loaded.copy_position) !=
                int64_t(size))
                return damaged("could not be read in full");
        } else if (size != 0) {
            // Skipped for an empty entry: memcpy needs valid pointers even for zero bytes.
            std::memcpy(reading.content.data(), loaded.content.data, size);
        }
    }
    uint32_t width, height;
    // Tests the stored bytes, not the unpacked ones: a framed entry whose content begins with
    // UnityRaw still takes the other branch and keeps its flags.
    if (length >= 8 && std::memcmp(head, "UnityRaw", 8) == 0) {
        reading.kind = entry_kind::unity_raw;
    } else {
        reading.flags = head[0];
        const uint8_t* content = loaded.content.data;
        // loaded.copy is tested first, so that a body left in the file is never examined as a
        // picture.
        reading.kind = !loaded.copy && is_raw_picture(content, size, width, height)
                           ? entry_kind::raw_picture
                           : entry_kind::plain;
        if (reading.kind == entry_kind::raw_picture)
            std::memcpy(reading.picture_filler, content + 8, 8);
    }
    return reading;
}

std::vector<surveyed_entry> list_entries(const sys_path& path, const archive_toc& toc) {
    std::vector<surveyed_entry> entries;
    for (size_t r = toc.marker_start + first_record_offset; r < toc.toc_size;) {
        surveyed_entry entry;
        // Taken before r moves on: joined_archive_writer finds the fields to patch from it.
        entry.record_position = r;
        if (!read_toc_record(toc.toc.get(), toc.toc_size, r, entry.record)) damaged_toc(path, r);
        r += entry.record.record_length;
        entry.name = entry_name_from_record(entry.record.name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void read_entries(int fd, const archive_toc& toc, const char* picture_extension, unsigned workers,
                  std::vector<surveyed_entry>& entries) {
    const uint64_t data_area = toc.file_size - toc.data_base();
    // Unpacking every entry is most of a join's work: it runs on the
    // workers, each piece writing only its own entry's reading.
    {
        ordered_work readers(workers, survey_budget);
        for (surveyed_entry& entry : entries) {
            if (const char* refusal = entry_refusal(entry.name, entry.record, data_area)) {
                // Set on this thread without a race, as a refused entry gets no job.
                entry.reading = damaged(refusal);
                continue;
            }
            const uint64_t position = toc.data_base() + entry.record.start;
            const uint32_t length = entry.record.byte_length;
            surveyed_entry* const target = &entry;
            readers.submit(
                load_cost(fd, position, length),
                [fd, position, length, target] {
                    // Without content, so the survey's memory doesn't grow with the unpacked
                    // archive.
                    target->reading = read_entry(fd, position, length, false);
                },
                [] {});
        }
        // The loop below looks at every kind, so all readings must be finished here.
        readers.drain();
    }
    for (surveyed_entry& entry : entries) {
        entry.written_name = entry.name;
        if (entry.reading.kind == entry_kind::raw_picture) entry.written_name += picture_extension;
    }
}
