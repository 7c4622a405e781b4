// Opening an archive and reading its table of contents: what every tool
// that reads an archive does first, with the same messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/platform/platform.h"
#include "common/platform/sys_path.h"

struct archive_toc {
    uint64_t file_size = 0;
    uint32_t toc_size = 0;
    std::unique_ptr<uint8_t[]> toc;  // toc_size bytes, from file offset 4
    size_t marker_start = 0;         // of the marker copy nearest the TOC's end
    // File offset of the data area, where entry positions count from.
    uint64_t data_base() const { return uint64_t(toc_size) + 4; }
};

// Opens path for reading; one that cannot be opened ends the run with
// "Could not open PATH (REASON)".
int open_archive(const sys_path& path);

// Reads the size, the TOC and the marker of the archive open on fd. An
// archive that is no supported one, that is shorter than its header fields
// or whose TOC holds no marker ends the run with one line naming path.
archive_toc read_archive_toc(int fd, const sys_path& path);

// Ends the run for a record at TOC offset r that runs past the TOC's end.
[[noreturn]] void damaged_toc(const sys_path& path, size_t r);
