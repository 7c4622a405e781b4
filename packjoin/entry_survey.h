// What each entry of an archive is, read the way packsplit reads it: the
// name it is written under, how it is stored, and what packjoin must keep of
// it when it replaces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packsplit/archive_toc.h"
#include "packsplit/toc_records.h"

enum class entry_kind { unity_raw, plain, raw_picture, damaged };

struct entry_reading {
    entry_kind kind = entry_kind::damaged;
    const char* damage = nullptr;  // why, for a damaged entry
    uint8_t flags = 0;             // framed entries: the stored block's flags
    // Raw pictures: the 8 bytes after width and height, not interpreted.
    uint8_t picture_filler[8] = {};
    std::vector<uint8_t> content;  // filled only when asked for
};

// Reads the stored entry of length bytes at position of fd and unpacks it
// as packsplit does; with keep_content, content receives what packsplit
// would write (the raw picture's content, not its BMP).
entry_reading read_entry(int fd, uint64_t position, uint32_t length, bool keep_content);

struct surveyed_entry {
    size_t record_position = 0;  // in the TOC block
    toc_record record;
    std::string name;          // converted, as packsplit holds it
    std::string written_name;  // the file packsplit writes: name, or name + extension
    entry_reading reading;     // without content
};

// Every record of the TOC in order, its name converted, not yet read. A
// record that runs past the end of the TOC ends the run as it ends
// packsplit's.
std::vector<surveyed_entry> list_entries(const sys_path& path, const archive_toc& toc);

// Reads every listed entry: one whose name is unsafe or whose bytes lie
// outside the file is damaged with packsplit's reason. Raw pictures are
// written as name + picture_extension. The entries are read on that many
// worker threads (none: on this one), with the same result; nothing here
// prints or ends the run.
void read_entries(int fd, const archive_toc& toc, const char* picture_extension, unsigned workers,
                  std::vector<surveyed_entry>& entries);
