// Names that come from input files (archive entries, sheet and part names)
// must stay inside the current directory.
#pragma once

#include <string>

// True when the name is absolute ("/x", "\\x", "C:x") or has a ".."
// component under either separator (double-byte characters stepped over).
bool is_unsafe_name(const std::string& name);
