#include "common/message_text.h"

#include <cstdint>

#include "common/platform.h"

std::string shown_in_message(const std::string& name) {
    static const char hex_digits[] = "0123456789ABCDEF";
    std::string text;
    if (!platform::cp932_to_utf8(name, text)) text = name;
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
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
