// Turning an edited file into the stored bytes of the entry it replaces.
#pragma once

#include <cstdint>
#include <vector>

#include "common/platform/sys_path.h"
#include "packjoin/entry_survey.h"

// The entry's new bytes in the archive are header then content: a block's
// header, or nothing for a UnityRaw entry, whose content is stored as it is.
struct replacement {
    std::vector<uint8_t> header;
    std::vector<uint8_t> content;  // what packsplit reads out of the stored bytes
    uint64_t stored_size() const { return header.size() + content.size(); }
};

// Builds the replacement of entry from the file at path: a plain entry's
// content in a stored block of the entry's header form (grown to the long
// form when the content needs it), a raw picture from a BMP (or, with png,
// a PNG) in the raw picture form, a UnityRaw entry from a file that begins
// with UnityRaw, as it is. Returns false, after one line naming path, when
// the file cannot stand for the entry.
bool make_replacement(const surveyed_entry& entry, const sys_path& path, bool png,
                      replacement& out);

// The header of a stored block (flags bit 0 clear) of content_size bytes:
// the short header when flags has bit 1 clear and the block fits one, else
// the long header; the other bits of flags stay as they are.
std::vector<uint8_t> stored_block_header(uint8_t flags, uint64_t content_size);
