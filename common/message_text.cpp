/*
 * Each overload brings its argument to text, then passes it through with_control_bytes_escaped, so
 * the escaping rule stands in one place.
 */
#include "common/message_text.h"

#include <cstdint>

#include "common/platform/platform.h"

std::string with_control_bytes_escaped(const std::string& text) {
    static const char hex_digits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test;
        // unsigned, they are kept. 0x1B gives digits 1 and 11, "\x1B".
        uint8_t b = uint8_t(c);
        if (b < 0x20 || b == 0x7F) {
            shown += "\\x";
            shown += hex_digits[b >> 4];
            shown += hex_digits[b & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string shown_in_message(const std::string& name) {
    std::string text;
    if (!platform::cp932_to_utf8(name, text)) text = name;
    return with_control_bytes_escaped(text);
}

std::string shown_in_message(const char* text) { return shown_in_message(std::string(text)); }

std::string shown_in_message(const data_name& name) {
    return with_control_bytes_escaped(utf8_text_of(name));
}

std::string shown_in_message(const sys_path& path) {
    return with_control_bytes_escaped(path.shown());
}
