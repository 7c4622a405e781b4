// Writing the joined archive: the input as it stands, with the replacements
// appended after its data area as they come and only their records' start
// and byte_length changed; then reading every replacement back before the
// output is put in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/output_file.h"
#include "packjoin/content_fingerprint.h"
#include "packjoin/entry_survey.h"
#include "packjoin/replacement.h"

class joined_archive_writer {
public:
    // Copies the input into out (not yet committed): its size field, TOC and
    // data area. Nothing is written when out has no file (an output that
    // would replace the input: commit says so).
    joined_archive_writer(int input_fd, const archive_toc& toc,
                          const std::vector<surveyed_entry>& entries, output_file& out);

    // Appends the new bytes of entry; the replacement need not be kept.
    void append(size_t entry, const replacement& bytes);

    size_t replaced() const { return appended_.size(); }

    // Puts the patched TOC in place and closes the file. When it reads back,
    // the way packsplit reads it, with anything other than what was meant,
    // the run ends with a message naming target; nothing is left.
    void finish(const sys_path& target);

private:
    struct appended {
        size_t entry;
        uint64_t start;  // from the data area's beginning
        uint32_t byte_length;
        content_fingerprint content;
    };

    const archive_toc& toc_;
    const std::vector<surveyed_entry>& entries_;
    output_file& out_;
    bool input_whole_ = true;
    uint64_t end_;  // the data area's end in the output
    std::vector<uint8_t> patched_toc_;
    std::vector<appended> appended_;
};

// For tests: called with the temporary file once it is written and closed,
// before it is read back (a test spoils it there to see the check refuse).
extern void (*joined_archive_written_hook)(const sys_path& temporary);
