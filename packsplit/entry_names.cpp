#include "packsplit/entry_names.h"

#include <cstdint>

#include "common/platform/platform.h"

namespace {

// Both conversions work in buffers of 4096 units, one of which holds the
// terminating zero.
constexpr size_t max_units = 4095;

constexpr char16_t replacement_character = 0xFFFD;

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence a lead byte starts (0 for a byte that
// cannot start one), and the range its second byte must lie in; the bytes
// after the second are plain continuation bytes.
size_t sequence_length(uint8_t lead, uint8_t& second_low, uint8_t& second_high) {
    second_low = 0x80;
    second_high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no encoded surrogates
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) second_low = 0x90;   // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
        return 4;
    }
    return 0;
}

// Appends the code point as UTF-16 unless it would pass the buffer limit.
bool append_utf16(std::u16string& out, uint32_t code_point) {
    size_t units = code_point >= 0x10000 ? 2 : 1;
    if (out.size() + units > max_units) return false;
    if (units == 1) {
        out.push_back(char16_t(code_point));
    } else {
        uint32_t v = code_point - 0x10000;
        out.push_back(char16_t(0xD800 + (v >> 10)));
        out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
    }
    return true;
}

std::u16string utf8_to_utf16(const std::string& utf8) {
    std::u16string out;
    size_t end = utf8.find('\0');
    if (end == std::string::npos) end = utf8.size();
    size_t i = 0;
    while (i < end) {
        uint8_t lead = uint8_t(utf8[i]);
        uint8_t low, high;
        size_t length = sequence_length(lead, low, high);
        if (length == 0) {
            if (!append_utf16(out, replacement_character)) break;
            ++i;
            continue;
        }
        uint32_t code_point = length == 1   ? lead
                              : length == 2 ? lead & 0x1F
                              : length == 3 ? lead & 0x0F
                                            : lead & 0x07;
        // Take continuation bytes while they fit the sequence; the first one
        // that does not ends the maximal subpart and starts the next one.
        size_t taken = 1;
        while (taken < length && i + taken < end) {
            uint8_t b = uint8_t(utf8[i + taken]);
            bool fits = taken == 1 ? (b >= low && b <= high) : is_continuation(b);
            if (!fits) break;
            code_point = (code_point << 6) | (b & 0x3F);
            ++taken;
        }
        if (!append_utf16(out, taken == length ? code_point : replacement_character)) break;
        i += taken;
    }
    return out;
}

}  // namespace

std::string wide_to_ansi(const std::u16string& wide) {
    std::string out;
    std::string converted;
    size_t i = 0;
    while (i < wide.size() && wide[i] != 0) {
        uint32_t unit = wide[i];
        uint32_t code_point = unit;
        size_t units = 1;
        bool lone_surrogate = false;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            code_point = 0x10000 + ((unit - 0xD800) << 10) + (uint32_t(wide[i + 1]) - 0xDC00);
            units = 2;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            lone_surrogate = true;
        }
        converted.clear();
        if (lone_surrogate || !platform::code_point_to_cp932(code_point, converted) ||
            converted.empty())
            converted = "+";
        if (out.size() + converted.size() > max_units) break;
        out += converted;
        i += units;
    }
    return out;
}

std::string utf8_to_ansi(const std::string& utf8) { return wide_to_ansi(utf8_to_utf16(utf8)); }

std::string entry_name_from_record(const std::string& utf8) {
    std::string name;
    size_t start = 0;
    for (size_t zero; (zero = utf8.find('\0', start)) != std::string::npos; start = zero + 1)
        name += utf8_to_ansi(utf8.substr(start, zero - start)) + '\0';
    return name + utf8_to_ansi(utf8.substr(start));
}
