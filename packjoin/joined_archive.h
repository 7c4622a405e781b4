// Writing the joined archive: the input as it stands, with the replacements
// appended after its data area as they come and only their records' start
// and byte_length changed; then reading every replacement back before the
// output is put in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "packjoin/content_fingerprint.h"
#include "packjoin/entry_survey.h"
#include "packjoin/replacement.h"

class joined_archive_writer {
public:
    // Writes into out (not yet committed). Nothing is written when out has
    // no file (an output that would replace the input: commit says so).
    joined_archive_writer(const archive_toc& toc, output_file& out);

    // Copies the input, every byte of it, into out. It touches nothing but
    // out and input_fd, so that it may run on another thread while the
    // entries are surveyed; it comes before every append.
    void copy_input(int input_fd);

    // Appends the new bytes of entry; the replacement need not be kept.
    void append(const surveyed_entry& entry, const replacement& bytes);

    size_t replaced() const { return appended_.size(); }

    // Puts the patched TOC in place and closes the file. When it reads back,
    // the way packsplit reads it, with anything other than what was meant,
    // the run ends with a message naming target; nothing is left.
    void finish(const sys_path& target);

private:
    struct appended {
        toc_record record;  // start and byte_length as patched
        std::string name;
        entry_kind kind;
        content_fingerprint content;
    };

    const archive_toc& toc_;
    output_file& out_;
    bool input_whole_ = true;
    uint64_t end_;  // the data area's end in the output
    std::vector<uint8_t> patched_toc_;
    std::vector<appended> appended_;
};

// For tests: called with the temporary file once it is written and closed,
// before it is read back (a test spoils it there to see the check refuse).
extern void (*joined_archive_written_hook)(const sys_path& temporary);
