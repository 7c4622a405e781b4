// The name rules that every implementation of the platform layer applies in
// the same way, whatever the system: the directory search's match and
// winner, and the form a listed name takes to be compared with a data name.
// Only the platform files include this.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/platform.h"
#include "common/sjis.h"

namespace platform {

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

struct listed_name;

// Whether a listed name (compared as name, listed as os_name) wins over the
// best one found so far. Names compared alike are one name in two forms, a
// UTF-8 one and the Shift_JIS bytes another tool left: UTF-8 wins.
inline bool wins_over(const std::string& name, const std::string& os_name, const listed_name& best);

inline uint8_t ascii_lower(uint8_t b) { return (b >= 'A' && b <= 'Z') ? uint8_t(b + 32) : b; }

inline std::string ascii_lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = char(ascii_lower(uint8_t(c)));
    return out;
}

// The file-name prefix a directory search looks for. A code page 932 prefix
// is compared with the listed names in code page 932 (tools_form), letters
// folded under the double-byte rule; a prefix of system text with the names
// as listed, every ASCII letter folded.
class search_prefix {
public:
    explicit search_prefix(const data_name& prefix) : system_text_(prefix.system_text) {
        if (system_text_) {
            folded_ = ascii_lowered(prefix.bytes);
            return;
        }
        // CP932 has two codes for some characters (NEC and IBM extensions);
        // listed names come back in the form the table prefers, so the prefix
        // is brought to that form too.
        std::string cp932 = prefix.bytes, utf8;
        if (cp932_to_utf8(cp932, utf8)) cp932 = tools_form(utf8);
        folded_ = to_lower_sjis(cp932);
    }

    // An ASCII first byte is the same in every form: one that cannot start a
    // match rejects the listed name before it is converted.
    bool rejects_first_byte(uint8_t first) const {
        return !folded_.empty() && first < 0x80 && ascii_lower(first) != uint8_t(folded_[0]);
    }

    // The listed name as it is compared, ordered and handed back.
    std::string compared_form(const std::string& listed_utf8) const {
        return system_text_ ? listed_utf8 : tools_form(listed_utf8);
    }

    bool matches(const std::string& compared, bool any_suffix) const {
        return name_matches(folded_, system_text_ ? ascii_lowered(compared) : to_lower_sjis(compared),
                            any_suffix);
    }

private:
    bool system_text_;
    std::string folded_;
};

inline bool wins_over(const std::string& name, const std::string& os_name, const listed_name& best) {
    if (name != best.name) return name_order_less(name, best.name);
    return os_name != name && best.os_name == best.name;
}

}  // namespace platform
