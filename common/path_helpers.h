// Small helpers on Shift_JIS file names, text and files. "/" and "\\" are
// both separators; helpers that look for separators or letters step over
// double-byte characters (first bytes 0x81-0x9F and 0xE0-0xEF).
#pragma once

#include <cstdint>
#include <string>

#include "common/sjis.h"
#include "common/printf_format.h"

std::string file_name_of(const std::string& path);
std::string dir_name_of(const std::string& path);
std::string extension_of(const std::string& path);
std::string strip_extension(const std::string& path);
void make_parent_dirs(const std::string& path);
std::string format_string(const char* format, ...) PRINTF_FORMAT(1, 2);

// Maps the whole file read-only; an empty file gives start nullptr, size 0.
// Ends the process with "Could not memory map %s (%d).\n" when the file
// cannot be opened or mapped.
void map_whole_file(const std::string& path, const uint8_t** start, uint64_t* size);
