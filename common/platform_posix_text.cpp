// POSIX implementation of the platform layer: character-set conversion.
#include "common/platform.h"

#include <iconv.h>

namespace platform {

bool code_point_to_cp932(uint32_t code_point, std::string& out) {
    // Opened on the first call and kept for the whole process; a failed open is kept too, so later
    // calls also return false.
    static iconv_t converter = ::iconv_open("CP932", "UTF-32LE");
    if (converter == iconv_t(-1)) return false;
    if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return false;
    // Low byte first, as UTF-32LE asks whatever the host's own order: U+3042 becomes 42 30 00 00
    // and converts to 82 A0.
    char in_bytes[4] = {char(code_point & 0xFF), char((code_point >> 8) & 0xFF),
                        char((code_point >> 16) & 0xFF), char(code_point >> 24)};
    char out_bytes[8];
    char* in_ptr = in_bytes;
    char* out_ptr = out_bytes;
    size_t in_left = 4, out_left = sizeof out_bytes;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    size_t r = ::iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    if (r == size_t(-1) || in_left != 0) {
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        return false;
    }
    // Reached only on success, so a failed call leaves out as it was.
    out.assign(out_bytes, size_t(out_ptr - out_bytes));
    return true;
}

}  // namespace platform
