#include "common/message_text.h"

#include <cstdint>

std::string escaped_for_message(const std::string& text) {
    static const char hex_digits[] = "0123456789ABCDEF";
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
