// Reading the visual list: one meaningful line at a time, split into fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/platform/data_name.h"

// A line is read into a buffer of this many bytes, so at most one byte less
// is taken at a time; a longer physical line comes back in several pieces.
constexpr size_t list_line_buffer_size = 16384;

// Returns the next line that is not empty once its trailing carriage returns
// and line feeds (any number, any mix) and everything from its first '#' on
// are removed. Returns "" at end of file, and also when the stream reports a
// read error, so that a failing stream ends the list instead of being retried.
// Zero bytes are part of a line like any other byte.
std::string read_list_line(std::FILE* stream);

// A visual list read line by line, knowing the text its names are in. A UTF-8
// byte-order mark at its start is skipped. Its names are UTF-8 when the list
// holds at least one byte above 0x7F and is valid UTF-8: a list in a file is
// read through once for that before its first line; a list from a pipe is
// judged by the first physical line that holds such a byte (the lines before
// it are ASCII, which reads the same either way). Every other list is code
// page 932.
class visual_list {
public:
    visual_list(std::FILE* stream, bool regular_file);

    // As read_list_line.
    std::string next_line();

    // Whether the names of the lines read so far, and of the rest, are UTF-8.
    bool utf8_names() const { return utf8_; }

private:
    std::FILE* stream_;
    bool at_start_ = true;
    bool decided_ = false;
    bool utf8_ = false;
};

// A name (or line) of the list as the tools hold it: code page 932 bytes,
// or from a UTF-8 list its data_name::from_utf8.
data_name list_name(const std::string& field, bool utf8_names);

// Whether text is well-formed UTF-8; with may_end_inside, a character cut
// off by the end of the text counts as well-formed (a long line read in
// pieces).
bool is_utf8_text(const std::string& text, bool may_end_inside = false);

// The pieces of text between the occurrences of delimiter, in order, empty
// pieces included; a text without the delimiter gives one piece, itself.
// Nothing is trimmed.
std::vector<std::string> split_fields(const std::string& text, const std::string& delimiter);

// A position field read the way atol reads it (leading white space, an
// optional sign, the decimal digits up to the first other byte; no digits
// give 0), held to the signed 32-bit range as a 32-bit atol holds it.
int32_t position_from_field(const std::string& field);
