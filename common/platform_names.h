// The name rules that every implementation of the platform layer applies in
// the same way, whatever the system: the separator rule at the boundary, the
// directory search's match and winner, and the form a system name takes
// inside the tools. Only the platform files include this.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform.h"
#include "common/sjis.h"

namespace platform {

// Every 0x5C that is a separator under the double-byte rule becomes "/"; a
// 0x5C that is the second byte of a double-byte character stays.
inline std::string separators_as_slashes(const std::string& name) {
    std::string out = name;
    for_each_single_byte(out, [&](size_t i, uint8_t b) {
        if (b == 0x5C) out[i] = '/';
    });
    return out;
}

inline uint8_t ascii_upper(uint8_t b) { return (b >= 'a' && b <= 'z') ? uint8_t(b - 32) : b; }

// Whether name begins with (or, without any_suffix, is) the folded prefix:
// ASCII letters without regard to case, every other byte exactly. Folding
// letters byte by byte is right for double-byte characters too, since the
// prefix was folded by the same double-byte rule as the name.
inline bool name_matches(const std::string& folded_prefix, const std::string& folded_name,
                         bool any_suffix) {
    if (folded_name.size() < folded_prefix.size()) return false;
    if (!any_suffix && folded_name.size() != folded_prefix.size()) return false;
    return folded_name.compare(0, folded_prefix.size(), folded_prefix) == 0;
}

// The search's winner among several matches: the first in byte order after
// ASCII upper-casing, ties in raw byte order, so that the result does not
// depend on the order in which a directory is listed.
inline bool name_order_less(const std::string& a, const std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        uint8_t ua = ascii_upper(uint8_t(a[i])), ub = ascii_upper(uint8_t(b[i]));
        if (ua != ub) return ua < ub;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// A UTF-8 name as the tools hold it: its CP932 form when it converts there
// and back to the same bytes, else the bytes as they stand.
inline std::string tools_form(const std::string& utf8) {
    std::string cp932, back;
    if (utf8_to_cp932(utf8, cp932) && cp932_to_utf8(cp932, back) && back == utf8) return cp932;
    return utf8;
}

}  // namespace platform
