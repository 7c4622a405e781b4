// The double-byte rule for Shift_JIS names: a byte in 0x81-0x9F or
// 0xE0-0xEF starts a two-byte character whose second byte is never a
// separator or a letter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline bool is_sjis_lead_byte(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
}

inline bool is_path_separator(uint8_t b) { return b == '/' || b == '\\'; }

// Calls visit(position, byte) for every byte that is a character of its own;
// both bytes of a double-byte character are stepped over (a lead byte at the
// very end, with no second byte, counts as a character of its own). Every
// rule that looks for separators, dots or letters in a name walks this way.
template <typename Visit>
void for_each_single_byte(const std::string& text, Visit visit) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t b = uint8_t(text[i]);
        if (is_sjis_lead_byte(b) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        visit(i, b);
    }
}

// Position of the last separator ("/" or "\\") outside double-byte
// characters, or npos when there is none.
inline size_t last_separator_sjis(const std::string& path) {
    size_t last = std::string::npos;
    for_each_single_byte(path, [&](size_t i, uint8_t b) {
        if (is_path_separator(b)) last = i;
    });
    return last;
}

// ASCII letters A-Z lowered; double-byte characters left as they are.
inline std::string to_lower_sjis(const std::string& text) {
    std::string out = text;
    for_each_single_byte(out, [&](size_t i, uint8_t b) {
        if (b >= 'A' && b <= 'Z') out[i] = char(b + ('a' - 'A'));
    });
    return out;
}
