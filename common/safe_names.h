// Names that come from input files (archive entries, sheet and part names,
// list names) must stay inside the directory they are joined below.
#pragma once

#include <string>

#include "common/platform/data_name.h"

// True when the name is absolute ("/x", "\\x", "C:x"), has a ".." component
// under either separator (double-byte characters of a code page 932 name
// stepped over), or holds a NUL byte (the system would see the name cut
// there, and several names could end up as one).
bool is_unsafe_name(const data_name& name);
