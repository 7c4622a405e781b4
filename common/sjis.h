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

// Position of the last separator ("/" or "\\") outside double-byte
// characters, or npos when there is none.
inline size_t last_separator_sjis(const std::string& path) {
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        uint8_t b = uint8_t(path[i]);
        if (is_sjis_lead_byte(b) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (is_path_separator(b)) last = i;
    }
    return last;
}
