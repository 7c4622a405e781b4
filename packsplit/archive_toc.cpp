/*
 * Opens an archive and loads its table of contents: the size word at offset 0, that many TOC bytes
 * after it, then the marker search. Each step relies on the checks before it. A failed one ends
 * the run through fatal_error, so callers get no error value to test.
 */
#include "packsplit/archive_toc.h"

#include <string>

#include "common/fatal.h"
#include "common/little_endian.h"
#include "common/message_text.h"
#include "packsplit/toc_records.h"

namespace {

std::string last_error_text() { return platform::error_text(platform::errno_value()); }

}  // namespace

int open_archive(const sys_path& path) {
    const int fd = platform::open_read(path);
    if (fd < 0)
        fatal_error("Could not open %s (%s)\n", shown_in_message(path).c_str(),
                    last_error_text().c_str());
    return fd;
}

archive_toc read_archive_toc(int fd, const sys_path& path) {
    const std::string shown_path = shown_in_message(path);
    archive_toc archive;
    const int64_t file_size = platform::file_size(fd);
    // Tested while still signed: cast first, a failure would pass as an enormous size.
    if (file_size < 0)
        fatal_error("Could not open %s (%s)\n", shown_path.c_str(), last_error_text().c_str());
    archive.file_size = uint64_t(file_size);
    uint8_t header[4];
    if (platform::read_fully_at(fd, header, 4, 0) != 4)
        fatal_error("%s: truncated archive (shorter than its 4-byte TOC size)\n",
                    shown_path.c_str());
    const uint32_t toc_size = load_u32le(header);
    // A nonzero top byte is refused, which bounds the allocation below: 0x00FFFFFF passes,
    // 0x01000000 does not.
    if (toc_size & 0xFF000000u)
        fatal_error("%s: not a supported archive type\n", shown_path.c_str());
    // Equality passes and leaves an empty data area: a TOC of 100 bytes needs a file of at least
    // 104.
    if (archive.file_size < 4 + uint64_t(toc_size))
        fatal_error("%s: truncated archive (its TOC of %u bytes runs past the end of the file)\n",
                    shown_path.c_str(), toc_size);
    archive.toc_size = toc_size;
    archive.toc.reset(new uint8_t[toc_size]);
    // The read can still fail or come up short after the size check, so its count is compared too.
    if (platform::read_fully_at(fd, archive.toc.get(), toc_size, 4) != int64_t(toc_size))
        fatal_error("%s: truncated archive (its TOC of %u bytes runs past the end of the file)\n",
                    shown_path.c_str(), toc_size);
    if (!find_toc_marker(archive.toc.get(), toc_size, archive.marker_start))
        fatal_error("%s: couldn't find TOC\n", shown_path.c_str());
    return archive;
}

void damaged_toc(const sys_path& path, size_t r) {
    fatal_error("%s: damaged TOC (the record at TOC offset %zu runs past its end)\n",
                shown_in_message(path).c_str(), r);
}
