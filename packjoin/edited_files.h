// Which entries the files of the edited directory replace.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/platform/sys_path.h"
#include "packjoin/entry_survey.h"

struct edit_match {
    size_t entry = 0;  // index into the surveyed entries
    sys_path file;     // the edited file that replaces it
};

// The regular files at the top of dir, by name; a directory that cannot be
// read ends the run.
std::vector<std::string> list_edited_files(const sys_path& dir);

// For every entry that is not damaged, in TOC order, the file of dir named as
// packsplit writes it, when a regular file stands there. Says, one line
// each, every damaged entry (named with archive), every name that two or
// more entries would be written under and that a file holds (none of them is
// replaced), and every file of listed (dir's top level, listed before the
// run made anything there) that no entry is written as. reported counts the
// lines.
std::vector<edit_match> match_edited_files(const sys_path& archive, const sys_path& dir,
                                           const std::vector<std::string>& listed,
                                           const std::vector<surveyed_entry>& entries,
                                           size_t& reported);
