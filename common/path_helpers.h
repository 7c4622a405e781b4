// Small helpers on Shift_JIS file names, text and files. "/" and "\\" are
// both separators; helpers that look for separators or letters step over
// double-byte characters (first bytes 0x81-0x9F and 0xE0-0xEF).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform/sys_path.h"
#include "common/sjis.h"
#include "common/printf_format.h"

std::string file_name_of(const std::string& path);
std::string dir_name_of(const std::string& path);
std::string extension_of(const std::string& path);
std::string strip_extension(const std::string& path);
std::string format_string(const char* format, ...) PRINTF_FORMAT(1, 2);

// Creates the directories before each separator of a system path, outermost
// first (the text after the last separator is never created); failures pass
// silently, to show when a file is created there. Returns the directories
// this call made, outermost first.
std::vector<sys_path> make_parent_dirs(const sys_path& path);

// The directory itself too, and its parents.
void make_directories(const sys_path& dir);
// Maps the whole file read-only; an empty file gives start nullptr, size 0.
// Ends the process with "Could not memory map %s (%d).\n" when the file
// cannot be opened or mapped.
void map_whole_file(const sys_path& path, const uint8_t** start, uint64_t* size);

// A whole file mapped read-only for the object's lifetime (map_whole_file).
class mapped_whole_file {
public:
    explicit mapped_whole_file(const sys_path& path) { map_whole_file(path, &data_, &size_); }
    ~mapped_whole_file();
    mapped_whole_file(const mapped_whole_file&) = delete;
    mapped_whole_file& operator=(const mapped_whole_file&) = delete;
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};
