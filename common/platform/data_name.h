// A name that comes from the game's data: an archive entry's name after its
// conversion, a part or sheet name of a sprite description, a name in a
// visual list. It is relative to a directory the user named (or the current
// one) until platform::below joins it there; "/" and "\\" both separate its
// components.
//
// Most are code page 932 bytes, under the double-byte rule, as the game's
// files store them. A visual list written in UTF-8 may also hold names that
// code page 932 cannot hold; those are kept as the system's own text and no
// double-byte rule applies to them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct data_name {
    std::string bytes;
    bool system_text = false;

    data_name() = default;
    // Code page 932 bytes: every name the tools read from the game's files.
    data_name(std::string cp932) : bytes(std::move(cp932)) {}  // NOLINT: implicit on purpose
    data_name(const char* cp932) : bytes(cp932) {}              // NOLINT

    // A name from a UTF-8 list: its code page 932 form where the text goes
    // there and back unchanged, so that it follows every rule of the game's
    // names, else the text as the system's own.
    static data_name from_utf8(const std::string& utf8);

    bool operator==(const data_name& other) const {
        return bytes == other.bytes && system_text == other.system_text;
    }
    bool operator!=(const data_name& other) const { return !(*this == other); }
};

// Positions of the separators, as the system will see them once the name is
// joined: every "/" ("/" is never the second byte of a code page 932
// character), and every "\\" but one that is the second byte of a double-
// byte character of a code page 932 name.
std::vector<size_t> separator_positions(const data_name& name);

// Position of the last separator, or npos when there is none.
size_t last_separator_of(const data_name& name);

// The name as messages show it: code page 932 in UTF-8 (bytes that are not
// valid code page 932 as they stand), system text as it stands. Control
// bytes are not escaped here.
std::string utf8_text_of(const data_name& name);

// The name without the extension of its last component (strip_extension).
data_name without_extension(const data_name& name);

// The name with ASCII text appended.
data_name operator+(const data_name& name, const std::string& ascii);

// True when the name holds a NUL byte, which no file name can: the system
// would see the name cut there.
bool holds_nul(const data_name& name);
