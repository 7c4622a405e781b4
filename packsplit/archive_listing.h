// packsplit --list: what an archive holds, from its TOC and the first bytes
// of each entry, without extracting anything.
#pragma once

#include "common/command_line.h"
#include "common/platform/sys_path.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct listed_archive {
    const sys_path& path;
    int fd;
    uint64_t file_size;
    const uint8_t* toc;
    uint32_t toc_size;
    size_t marker_start;
};

// Prints one tab-separated line per TOC record on standard output: the
// entry's name as extraction would write it (shown as messages show names),
// its start in the data area, its stored length, what it holds ("UnityRaw",
// "stored", "compressed", either of the last two followed by " raw picture
// WxH", or "damaged: REASON" with extraction's reason) and its decoded size
// ("-" when damaged). Only the stored block header and the first bytes of
// the content are read: a compressed body is decoded as far as its first 16
// bytes, so damage further into it is left for extraction to find.
// An entry whose file extraction would not write, for its name or what
// stands at it below the output directory (the archive itself, a directory,
// a file its owner made read-only, a directory missing on the way; "Could
// not open" ends extraction there), is damaged too, with extraction's
// reason. Nothing is written, not even the output directory. An output
// directory that cannot be made, or a record that runs past the end of the
// TOC, ends the run as extraction ends it. Returns the number of entries listed as damaged.
uint64_t list_archive(const listed_archive& archive, const command_line& options);
