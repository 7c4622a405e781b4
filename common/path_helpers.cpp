#include "common/path_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "common/fatal.h"
#include "common/message_text.h"
#include "common/platform.h"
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
    // Byte by byte on purpose: a 0x5C inside a double-byte character counts
    // as a separator here, as it always has for this helper.
    size_t sep = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return path;
    if (sep != std::string::npos && dot < sep) return path;
    return path.substr(0, dot);
}

void make_parent_dirs(const std::string& path) {
    // Outermost first: one directory per separator, the text after the last
    // separator is never created. Failures (existing directory, empty name,
    // missing rights) pass silently; the caller's later file creation shows
    // them.
    for (size_t i = 0; i < path.size(); ++i) {
        uint8_t b = uint8_t(path[i]);
        if (is_sjis_lead_byte(b) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (is_path_separator(b)) platform::make_directory(path.substr(0, i));
    }
}

std::string to_lower_sjis(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t b = uint8_t(out[i]);
        if (is_sjis_lead_byte(b) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (b >= 'A' && b <= 'Z') out[i] = char(b + ('a' - 'A'));
    }
    return out;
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

void map_whole_file(const std::string& path, const uint8_t** start, uint64_t* size) {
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
