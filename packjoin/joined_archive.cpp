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

joined_archive_writer::joined_archive_writer(const archive_toc& toc, output_file& out)
    : toc_(toc),
      out_(out),
      end_(toc.file_size - toc.data_base()),
      patched_toc_(toc.toc.get(), toc.toc.get() + toc.toc_size) {}

void joined_archive_writer::copy_input(int input_fd) {
    if (out_.temporary().empty()) return;
    out_.expect_size(toc_.file_size);
    // The TOC comes as it stands and is written over once every
    // replacement's place is known.
    input_whole_ = out_.copy_from(input_fd, 0, toc_.file_size);
}

void joined_archive_writer::append(const surveyed_entry& entry, const replacement& bytes) {
    appended placed{entry.record, entry.name, entry.reading.kind,
                    fingerprint_of(bytes.content.data(), bytes.content.size())};
    placed.record.start = end_;
    placed.record.byte_length = uint32_t(bytes.stored_size());
    uint8_t* const fields = patched_toc_.data() + fields_of(entry);
    store_u64(fields, placed.record.start);
    store_u32le(fields + 8, placed.record.byte_length);
    end_ += placed.record.byte_length;
    appended_.push_back(std::move(placed));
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
        const std::string name = "entry " + shown_in_message(placed.name);
        if (entry_refusal(placed.name, placed.record, end_) != nullptr)
            does_not_read_back(target, name);
        const entry_reading reading = read_entry(
            file.fd(), toc_.data_base() + placed.record.start, placed.record.byte_length, true);
        if (reading.kind != placed.kind ||
            fingerprint_of(reading.content.data(), reading.content.size()) != placed.content)
            does_not_read_back(target, name);
    }
}
