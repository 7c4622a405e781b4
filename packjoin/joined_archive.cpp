#include "packjoin/joined_archive.h"

#include <cstring>
#include <string>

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

}  // namespace

void (*joined_archive_written_hook)(const sys_path&) = nullptr;

joined_archive_writer::joined_archive_writer(int input_fd, const archive_toc& toc,
                                             const std::vector<surveyed_entry>& entries,
                                             output_file& out)
    : toc_(toc),
      entries_(entries),
      out_(out),
      end_(toc.file_size - toc.data_base()),
      patched_toc_(toc.toc.get(), toc.toc.get() + toc.toc_size) {
    if (out_.temporary().empty()) return;
    out_.expect_size(toc.file_size);
    // The TOC goes in as it stands and is written over once every
    // replacement's place is known.
    input_whole_ = out_.copy_from(input_fd, 0, 4);
    out_.write(patched_toc_.data(), patched_toc_.size());
    input_whole_ = out_.copy_from(input_fd, toc.data_base(), end_) && input_whole_;
}

void joined_archive_writer::append(size_t entry, const replacement& bytes) {
    appended placed{entry, end_, uint32_t(bytes.stored_size()),
                    fingerprint_of(bytes.content.data(), bytes.content.size())};
    store_u64(patched_toc_.data() + fields_of(entries_[entry]), placed.start);
    store_u32le(patched_toc_.data() + fields_of(entries_[entry]) + 8, placed.byte_length);
    end_ += placed.byte_length;
    appended_.push_back(placed);
    out_.write(bytes.header.data(), bytes.header.size());
    out_.write(bytes.content.data(), bytes.content.size());
}

// Reads the written archive back: its size field and TOC must be byte for
// byte the patched ones, and every replaced entry must read, as packsplit
// reads it, as what was meant. Nothing here ends the run but through
// does_not_read_back, so that the message names the target, not the
// temporary file.
void joined_archive_writer::finish(const sys_path& target) {
    if (out_.temporary().empty()) return;
    out_.write_over(4, patched_toc_.data(), patched_toc_.size());
    out_.close_written();
    if (!input_whole_) does_not_read_back(target, "the input could not be read in full");
    // A failed write is said by commit.
    if (out_.failed()) return;
    if (joined_archive_written_hook != nullptr) joined_archive_written_hook(out_.temporary());

    platform::scoped_file file(platform::open_read(out_.temporary()));
    if (file.fd() < 0 || platform::file_size(file.fd()) != int64_t(toc_.data_base() + end_))
        does_not_read_back(target, "its size");
    std::vector<uint8_t> head(4 + patched_toc_.size());
    if (platform::read_fully_at(file.fd(), head.data(), head.size(), 0) != int64_t(head.size()) ||
        load_u32le(head.data()) != toc_.toc_size ||
        std::memcmp(head.data() + 4, patched_toc_.data(), patched_toc_.size()) != 0)
        does_not_read_back(target, "its TOC");
    for (const appended& placed : appended_) {
        const surveyed_entry& entry = entries_[placed.entry];
        toc_record record = entry.record;
        record.start = placed.start;
        record.byte_length = placed.byte_length;
        const std::string name = "entry " + shown_in_message(entry.name);
        if (entry_refusal(entry.name, record, end_) != nullptr) does_not_read_back(target, name);
        const entry_reading reading =
            read_entry(file.fd(), toc_.data_base() + record.start, record.byte_length, true);
        if (reading.kind != entry.reading.kind ||
            fingerprint_of(reading.content.data(), reading.content.size()) != placed.content)
            does_not_read_back(target, name);
    }
}
