// Writing the joined archive: the input as it stands, with the replacements
// appended after its data area and only their records' start and
// byte_length changed; then reading every replacement back before the
// output is put in place.
#pragma once

#include <cstddef>
#include <vector>

#include "common/output_file.h"
#include "packjoin/entry_survey.h"
#include "packjoin/replacement.h"

struct planned_replacement {
    size_t entry = 0;  // index into the surveyed entries
    replacement bytes;
};

// Writes the joined archive into out (not yet committed). When the
// temporary file reads back, the way packsplit reads it, with anything other
// than what was meant, the run ends with a message naming target; nothing is
// left.
void write_joined_archive(int input_fd, const archive_toc& toc,
                          const std::vector<surveyed_entry>& entries,
                          const std::vector<planned_replacement>& replacements,
                          const sys_path& target, output_file& out);

// For tests: called with the temporary file once it is written and closed,
// before it is read back (a test spoils it there to see the check refuse).
extern void (*joined_archive_written_hook)(const sys_path& temporary);
