#include "common/platform/sys_path.h"

bool is_os_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

size_t last_os_separator(const std::string& os) {
    for (size_t i = os.size(); i > 0; --i)
        if (is_os_separator(os[i - 1])) return i - 1;
    return std::string::npos;
}

namespace {

// The text between a directory and an entry below it: none after a
// separator or for the current directory, else "/".
const char* joint_after(const std::string& text) {
    return text.empty() || is_os_separator(text.back()) ? "" : "/";
}

}  // namespace

sys_path sys_path::child(const std::string& os_name, const std::string& shown_name) const {
    // Shown with the system's joint, so that a message shows the separator
    // the system sees: none after a data name's own "\\", one after a Linux
    // name that ends in a backslash character.
    const char* joint = joint_after(os_);
    return sys_path(os_ + joint + os_name, shown_ + joint + shown_name);
}

sys_path sys_path::directory_part() const {
    const size_t os_end = last_os_separator(os_);
    if (os_end == std::string::npos) return sys_path();
    // Where the path came from a data name, its shown text may use either
    // separator; only temporary files use this, and they are never shown.
    const size_t shown_end = shown_.find_last_of("/\\");
    std::string shown = shown_end == std::string::npos ? std::string() : shown_.substr(0, shown_end + 1);
    return sys_path(os_.substr(0, os_end + 1), shown);
}

std::string sys_path::file_name() const {
    const size_t at = last_os_separator(os_);
    return at == std::string::npos ? os_ : os_.substr(at + 1);
}
