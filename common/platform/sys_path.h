// A path in the system's own form: a name the user gave (the input, -o,
// argv[0]) or the current directory, used exactly as given, or a name from
// the game's data once platform::below has joined it below one of those.
// Every call of the platform layer that touches the file system takes one;
// a data name (data_name.h) never converts to a sys_path by itself.
#pragma once

#include <cstddef>
#include <string>

class sys_path {
public:
    // The current directory.
    sys_path() = default;

    // A name the program spells itself ("merged", "used", a test's files):
    // plain ASCII, the same in every form.
    template <size_t N>
    sys_path(const char (&literal)[N]) : os_(literal), shown_(literal) {}  // NOLINT: implicit on purpose

    // A name the user or the system gave, taken byte for byte: on Linux what
    // argv holds, on Windows the wide command line as UTF-8.
    static sys_path as_given(std::string text) { return sys_path(text, text); }

    // For the platform layer's joins: the system's bytes and the text that
    // messages show for them (a data name's part shown in UTF-8).
    static sys_path with_shown(std::string os, std::string shown) {
        return sys_path(std::move(os), std::move(shown));
    }

    // A joined data name that the system could not hold as it stands, so
    // that os holds a name made from it (Windows: "nul" as "_nul"); shown
    // is the name as it stood.
    static sys_path mapped(std::string os, std::string shown) {
        sys_path path(std::move(os), std::move(shown));
        path.mapped_ = true;
        return path;
    }
    // What the system takes (on Windows UTF-8, widened at the call).
    const std::string& os() const { return os_; }
    // Whether os is a name made from the data name, not the name itself.
    bool is_mapped() const { return mapped_; }
    // What a message shows, before control bytes are escaped.
    const std::string& shown() const { return shown_; }
    bool empty() const { return os_.empty(); }

    // The entry os_name (one component, the system's bytes) inside this
    // directory, shown as shown_name.
    sys_path child(const std::string& os_name, const std::string& shown_name) const;
    sys_path child(const char* ascii_name) const { return child(ascii_name, ascii_name); }

    // The directory part, up to and including the last separator (empty for
    // a bare name), and the text after it.
    sys_path directory_part() const;
    std::string file_name() const;

    bool operator==(const sys_path& other) const { return os_ == other.os_; }
    bool operator!=(const sys_path& other) const { return os_ != other.os_; }
    bool operator<(const sys_path& other) const { return os_ < other.os_; }

private:
    sys_path(std::string os, std::string shown) : os_(std::move(os)), shown_(std::move(shown)) {}
    std::string os_;
    std::string shown_;
    bool mapped_ = false;
};

// Whether the byte separates components of a system path: "/" everywhere,
// "\\" too on Windows. A backslash in a Linux name is a character.
bool is_os_separator(char c);

// Position of the last separator of a system path, or npos.
size_t last_os_separator(const std::string& os);
