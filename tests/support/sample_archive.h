// The small archive bundled as examples/archive/sample.dat, and what
// packsplit makes of it.
#pragma once

#include <string>
#include <vector>

#include "support/test_helpers.h"

// The archive: a compressed text, a stored text, a "UnityRaw" entry, a
// compressed raw picture and a stored entry with a Japanese name.
bytes build_sample_archive();

struct sample_output {
    std::string file;  // as the file system shows it (UTF-8)
    bytes content;
};

// Every file that extracting the archive must produce, sorted by name.
std::vector<sample_output> sample_archive_outputs();
