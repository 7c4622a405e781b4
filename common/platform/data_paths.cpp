// Joining a data name below a user's directory: the one place where the
// game's code page 932 names turn into the system's names. Shared by both
// implementations of the platform layer; what stands on disk is asked
// through exists().
#include "common/platform/platform.h"

#include <cstdint>
#include <vector>


namespace platform {

namespace {

// Systems whose names are bytes can hold a directory under its Shift_JIS
// bytes (made by another tool); Windows names are UTF-16 and cannot.
#ifdef _WIN32
constexpr bool byte_names_exist = false;
#else
constexpr bool byte_names_exist = true;
#endif

struct component {
    size_t start;
    size_t length;
};

// The components between separators, empty ones included.
std::vector<component> components_of(const data_name& name) {
    std::vector<component> parts;
    size_t start = 0;
    for (size_t at : separator_positions(name)) {
        parts.push_back({start, at - start});
        start = at + 1;
    }
    parts.push_back({start, name.bytes.size() - start});
    return parts;
}

bool is_drive(const std::string& text) {
    return text.size() == 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

std::string joined(const std::string& dir, const std::string& part) {
    if (dir.empty()) return part;
    return is_os_separator(dir.back()) ? dir + part : dir + "/" + part;
}

}  // namespace

sys_path below(const sys_path& dir, const data_name& name, name_use use) {
    const std::vector<component> parts = components_of(name);
    // An absolute name ("/x", "\\x", and on Windows "C:x") is not below dir.
    bool absolute = parts.size() > 1 && parts[0].length == 0;
#ifdef _WIN32
    absolute = absolute || (name.bytes.size() >= 2 && is_drive(name.bytes.substr(0, 2)));
#else
    (void)is_drive;
#endif
    std::string os;
    bool started = false;
    // The path with one more component, the first one below dir.
    auto with = [&](const std::string& part) {
        if (started) return os + "/" + part;
        return absolute ? part : joined(dir.os(), part);
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string bytes = name.bytes.substr(parts[i].start, parts[i].length);
        std::string utf8;
        if (name.system_text || !cp932_to_utf8(bytes, utf8)) utf8 = bytes;
        std::string chosen = utf8;
        const bool last = i + 1 == parts.size();
        // The Shift_JIS bytes only when they, and not the UTF-8 form, name
        // something already.
        if (utf8 != bytes && byte_names_exist && (!last || use == name_use::existing) &&
            !exists(sys_path::as_given(with(utf8))) && exists(sys_path::as_given(with(bytes))))
            chosen = bytes;
        os = with(chosen);
        started = true;
    }
    const std::string shown_name = utf8_text_of(name);
    std::string shown = shown_name;
    if (!absolute && !dir.empty())
        shown = dir.shown() + (is_os_separator(dir.os().back()) ? "" : "/") + shown_name;
    return sys_path::with_shown(os, shown);
}

}  // namespace platform
