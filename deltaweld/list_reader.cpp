#include "deltaweld/list_reader.h"

#include <cstdlib>
#include <cstring>
#include <limits>

std::string read_list_line(std::FILE* stream) {
    char buffer[list_line_buffer_size];
    for (;;) {
        if (std::feof(stream)) return std::string();
        std::memset(buffer, 0, sizeof buffer);
        // fgets gives nothing both at end of file and on a read error. Either
        // way the list is over: going round again on an error would spin,
        // since the end-of-file flag that stops the loop is never set.
        if (std::fgets(buffer, int(sizeof buffer), stream) == nullptr) return std::string();

        size_t length = std::strlen(buffer);
        while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n')) {
            buffer[--length] = '\0';
        }
        if (char* comment = static_cast<char*>(std::memchr(buffer, '#', length))) {
            *comment = '\0';
            length = size_t(comment - buffer);
        }
        if (length > 0) return std::string(buffer, length);
    }
}

std::vector<std::string> split_fields(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> fields;
    if (delimiter.empty()) {
        fields.push_back(text);
        return fields;
    }
    size_t position = 0;
    for (;;) {
        size_t found = text.find(delimiter, position);
        if (found == std::string::npos) {
            fields.push_back(text.substr(position));
            return fields;
        }
        fields.push_back(text.substr(position, found - position));
        position = found + delimiter.size();
    }
}

int32_t position_from_field(const std::string& field) {
    // strtoll skips white space and takes a sign and decimal digits exactly
    // as atol does, and saturates instead of overflowing; the list's
    // positions are 32-bit, so the result is held to that range the same way.
    long long value = std::strtoll(field.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}
