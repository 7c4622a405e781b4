// Turning an edited file into the stored bytes of the entry it replaces.
#pragma once

#include <cstdint>
#include <vector>

#include "common/platform/sys_path.h"
#include "packjoin/entry_survey.h"

struct replacement {
    std::vector<uint8_t> stored;   // the entry's new bytes in the archive
    std::vector<uint8_t> content;  // what packsplit reads out of them
};

// Builds the replacement of entry from the file at path: a plain entry's
// content in a stored block of the entry's header form (grown to the long
// form when the content needs it), a raw picture from a BMP (or, with png,
// a PNG) in the raw picture form, a UnityRaw entry from a file that begins
// with UnityRaw, as it is. Returns false, after one line naming path, when
// the file cannot stand for the entry.
bool make_replacement(const surveyed_entry& entry, const sys_path& path, bool png,
                      replacement& out);

// A stored block (flags bit 0 clear) holding content: the short header when
// flags has bit 1 clear and the block fits one, else the long header; the
// other bits of flags stay as they are.
std::vector<uint8_t> stored_block(uint8_t flags, const std::vector<uint8_t>& content);
