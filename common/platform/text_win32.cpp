// Win32 implementation of the platform layer: character-set conversion.
// Code page 932 comes from the generated table (the C library iconv's CP932
// of the Linux build), never from the system: the system's table differs in
// a few characters, and its ANSI code page is not 932 on most machines.
#include "common/platform/platform.h"

#include "common/cp932_table.h"

namespace platform {

namespace {

void append_utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// One well-formed UTF-8 character at text[pos] (shortest form, no surrogate,
// at most U+10FFFF). Returns its length, or 0 when the bytes are ill-formed.
size_t take_utf8(const std::string& text, size_t pos, uint32_t& cp) {
    uint8_t b = uint8_t(text[pos]);
    size_t length;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, min = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, min = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, min = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        uint8_t c = uint8_t(text[pos + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

void append_code(uint16_t code, std::string& out) {
    if (code >= 0x100) out += char(code >> 8);
    out += char(code & 0xFF);
}

}  // namespace

bool cp932_to_utf8(const std::string& cp932, std::string& utf8) {
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(cp932.data());
    for (size_t pos = 0; pos < cp932.size();) {
        uint32_t cp;
        size_t used = cp932_table::decode(bytes + pos, cp932.size() - pos, cp);
        if (used == 0) {
            utf8.clear();
            return false;
        }
        append_utf8(cp, out);
        pos += used;
    }
    utf8 = std::move(out);
    return true;
}

bool utf8_to_cp932(const std::string& utf8, std::string& cp932) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        uint32_t cp;
        size_t used = take_utf8(utf8, pos, cp);
        uint16_t code = used == 0 ? cp932_table::no_code : cp932_table::encode(cp);
        if (code == cp932_table::no_code) {
            cp932.clear();
            return false;
        }
        append_code(code, out);
        pos += used;
    }
    cp932 = std::move(out);
    return true;
}

bool code_point_to_cp932(uint32_t code_point, std::string& out) {
    if (code_point == 0) return false;
    uint16_t code = cp932_table::encode(code_point);
    if (code == cp932_table::no_code) return false;
    out.clear();
    append_code(code, out);
    return true;
}

}  // namespace platform
