// The files that stand in a directory, for a tool that must account for
// every one of them (packjoin takes the files of a directory as edits).
#pragma once

#include <string>
#include <vector>

#include "common/platform/sys_path.h"

namespace platform {

// The names of the regular files (and links to them) directly in dir, as
// the system lists them (on Windows in UTF-8), in byte order; directories,
// FIFOs, sockets and devices are left out. False when dir cannot be listed.
bool list_regular_files(const sys_path& dir, std::vector<std::string>& names);

}  // namespace platform
