// Joining a data name below a user's directory: the one place where the
// game's code page 932 names turn into the system's names. Shared by both
// implementations of the platform layer; what stands on disk is asked
// through exists().
#include "common/platform/platform.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/sjis.h"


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

#ifdef _WIN32
// The code page 932 bytes in UTF-8, each byte that starts no valid character
// given as "+" (the tools' stand-in for what code page 932 lacks): one fixed
// conversion, whatever the system's own code page.
std::string cp932_with_stand_ins(const std::string& bytes) {
    std::string out, character;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t length =
            is_sjis_lead_byte(uint8_t(bytes[pos])) && pos + 1 < bytes.size() ? 2 : 1;
        if (cp932_to_utf8(bytes.substr(pos, length), character)) {
            out += character;
            pos += length;
        } else {
            out += '+';
            ++pos;
        }
    }
    return out;
}

bool is_reserved_device_name(const std::string& component) {
    // The part before the first dot, less trailing spaces, in any case.
    std::string stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* name : reserved)
        if (stem == name) return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
        return false;
    const std::string number = stem.substr(3);
    // 1 to 9, and the superscript digits one to three that Windows takes too.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A component as Windows can hold it, the way common archive extractors
// make it: each of < > : " | ? * and each control byte becomes "_", each
// trailing dot or space "_", and a reserved device name gets "_" in front.
// "." and ".." stay (".." never comes this far). A name for a lookup only
// loses its device form: it must never open a device.
std::string windows_form(std::string component, name_use use) {
    if (component == "." || component == "..") return component;
    if (use == name_use::created) {
        for (char& c : component)
            if (std::strchr("<>:\"|?*", c) != nullptr || (uint8_t(c) < 0x20 && c != 0)) c = '_';
        for (size_t i = component.size(); i > 0 && (component[i - 1] == '.' || component[i - 1] == ' ');
             --i)
            component[i - 1] = '_';
    }
    if (is_reserved_device_name(component)) component = "_" + component;
    return component;
}
#endif

std::string joined(const std::string& dir, const std::string& part) {
    if (dir.empty()) return part;
    return is_os_separator(dir.back()) ? dir + part : dir + "/" + part;
}

}  // namespace

bool system_can_hold_name(const std::string& component) {
#ifdef _WIN32
    return component.empty() || windows_form(component, name_use::created) == component;
#else
    (void)component;
    return true;
#endif
}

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
    bool mapped = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string bytes = name.bytes.substr(parts[i].start, parts[i].length);
        std::string utf8;
        const bool converted = !name.system_text && cp932_to_utf8(bytes, utf8);
        if (!converted) utf8 = bytes;
#ifdef _WIN32
        if (!name.system_text && !converted) utf8 = cp932_with_stand_ins(bytes);
        // The drive of an absolute name is no component to map.
        if (!(i == 0 && absolute && is_drive(utf8))) {
            const std::string held = windows_form(utf8, use);
            mapped = mapped || (held != utf8 && use == name_use::created);
            utf8 = held;
        }
#endif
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
    return mapped ? sys_path::mapped(os, shown) : sys_path::with_shown(os, shown);
}

}  // namespace platform
