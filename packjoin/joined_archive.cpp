#include "packjoin/joined_archive.h"

#include <cstring>
#include <map>
#include <vector>

#include "common/fatal.h"
#include "common/little_endian.h"
#include "common/message_text.h"
#include "common/platform/platform.h"

namespace {

void store_u64(uint8_t* p, uint64_t value) {
    store_u32le(p, uint32_t(value));
    store_u32le(p + 4, uint32_t(value >> 32));
}

// Where a record's start and byte_length fields lie in the TOC block.
size_t fields_of(const surveyed_entry& entry) {
    return entry.record_position + 1 + entry.record.name.size();
}

[[noreturn]] void does_not_read_back(const sys_path& target, const std::string& what) {
    fatal_error("%s: the joined archive does not read back as written (%s), not written\n",
                shown_in_message(target).c_str(), what.c_str());
}

// Reads the written archive back: its size field and TOC must be byte for
// byte the patched ones, and every replaced entry must read, as packsplit
// reads it, as what was meant. Nothing here ends the run but through
// does_not_read_back, so that the message names the target, not the
// temporary file.
void check_written(const sys_path& written, const archive_toc& toc,
                   const std::vector<uint8_t>& patched, const std::vector<surveyed_entry>& entries,
                   const std::map<size_t, const planned_replacement*>& replaced,
                   const std::vector<uint64_t>& new_starts, uint64_t size, const sys_path& target) {
    platform::scoped_file file(platform::open_read(written));
    if (file.fd() < 0 || platform::file_size(file.fd()) != int64_t(size))
        does_not_read_back(target, "its size");
    std::vector<uint8_t> head(4 + patched.size());
    if (platform::read_fully_at(file.fd(), head.data(), head.size(), 0) != int64_t(head.size()) ||
        load_u32le(head.data()) != toc.toc_size ||
        std::memcmp(head.data() + 4, patched.data(), patched.size()) != 0)
        does_not_read_back(target, "its TOC");
    const uint64_t data_area = size - toc.data_base();
    for (const auto& at : replaced) {
        const surveyed_entry& entry = entries[at.first];
        toc_record record = entry.record;
        record.start = new_starts[at.first];
        record.byte_length = uint32_t(at.second->bytes.stored.size());
        const std::string name = "entry " + shown_in_message(entry.name);
        if (entry_refusal(entry.name, record, data_area) != nullptr) does_not_read_back(target, name);
        const entry_reading reading =
            read_entry(file.fd(), toc.data_base() + record.start, record.byte_length, true);
        if (reading.kind != entry.reading.kind || reading.content != at.second->bytes.content)
            does_not_read_back(target, name);
    }
}

}  // namespace

void (*joined_archive_written_hook)(const sys_path&) = nullptr;

void write_joined_archive(int input_fd, const archive_toc& toc,
                          const std::vector<surveyed_entry>& entries,
                          const std::vector<planned_replacement>& replacements,
                          const sys_path& target, output_file& out) {
    // The TOC with the replaced records pointing at their new bytes, which
    // follow the data area in the order of the records.
    std::vector<uint8_t> patched(toc.toc.get(), toc.toc.get() + toc.toc_size);
    std::map<size_t, const planned_replacement*> replaced;
    std::vector<uint64_t> new_starts(entries.size());
    uint64_t end = toc.file_size - toc.data_base();
    for (const planned_replacement& planned : replacements) {
        replaced[planned.entry] = &planned;
        uint8_t* fields = patched.data() + fields_of(entries[planned.entry]);
        new_starts[planned.entry] = end;
        store_u64(fields, end);
        store_u32le(fields + 8, uint32_t(planned.bytes.stored.size()));
        end += planned.bytes.stored.size();
    }
    const uint64_t size = toc.data_base() + end;
    // An output that would replace the input has no file: commit says so.
    if (out.temporary().empty()) return;
    out.expect_size(size);
    bool whole = out.copy_from(input_fd, 0, 4);
    out.write(patched.data(), patched.size());
    whole = whole && out.copy_from(input_fd, toc.data_base(), toc.file_size - toc.data_base());
    for (const planned_replacement& planned : replacements)
        out.write(planned.bytes.stored.data(), planned.bytes.stored.size());
    out.close_written();
    if (!whole) does_not_read_back(target, "the input could not be read in full");
    // A failed write is said by commit.
    if (out.failed()) return;
    if (joined_archive_written_hook != nullptr) joined_archive_written_hook(out.temporary());
    check_written(out.temporary(), toc, patched, entries, replaced, new_starts, size, target);
}
