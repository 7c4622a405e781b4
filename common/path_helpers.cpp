#include "common/path_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "common/fatal.h"
#include "common/message_text.h"
#include "common/platform/platform.h"
#include "common/sjis.h"

std::string file_name_of(const std::string& path) {
    size_t sep = last_separator_sjis(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string dir_name_of(const std::string& path) {
    size_t sep = last_separator_sjis(path);
    return sep == std::string::npos ? std::string("./") : path.substr(0, sep + 1);
}

std::string extension_of(const std::string& path) {
    std::string name = file_name_of(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string strip_extension(const std::string& path) {
    // Byte by byte: a 0x5C inside a double-byte character counts as a
    // separator here, so a dot before such a byte is never taken for the
    // extension. The frame and result names the tools write follow this rule,
    // and names users already have on disk depend on it.
    size_t sep = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return path;
    if (sep != std::string::npos && dot < sep) return path;
    return path.substr(0, dot);
}

std::vector<sys_path> make_parent_dirs(const sys_path& path) {
    // Outermost first: one directory per separator, the text after the last
    // separator is never created. Failures (existing directory, empty name,
    // missing rights) pass silently; the caller's later file creation shows
    // them.
    std::vector<sys_path> made;
    const std::string& os = path.os();
    for (size_t i = 0; i < os.size(); ++i) {
        if (!is_os_separator(os[i])) continue;
        const sys_path dir = sys_path::as_given(os.substr(0, i));
        if (platform::make_directory(dir)) made.push_back(dir);
    }
    return made;
}

void make_directories(const sys_path& dir) {
    make_parent_dirs(dir);
    platform::make_directory(dir);
}

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure_args;
    va_copy(measure_args, args);
    int length = std::vsnprintf(nullptr, 0, format, measure_args);
    va_end(measure_args);
    if (length < 0) {
        va_end(args);
        return std::string();
    }
    std::vector<char> buffer(size_t(length) + 1, '\0');
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    // Up to the first zero byte, as a C string reads it (a "%c" of 0 ends it).
    return std::string(buffer.data());
}

void map_whole_file(const sys_path& path, const uint8_t** start, uint64_t* size) {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!platform::map_file_readonly(path, data, length)) {
        int error = platform::errno_value();
        // A FIFO or device is not a file to scan; say so in words.
        if (error == platform::not_a_regular_file)
            fatal_error("Could not open %s (%s)\n", shown_in_message(path).c_str(),
                        platform::error_text(error).c_str());
        fatal_error("Could not memory map %s (%d).\n", shown_in_message(path).c_str(), error);
    }
    *start = data;
    *size = length;
}

mapped_whole_file::~mapped_whole_file() { platform::unmap_file(data_, size_); }
