// Reading the visual list: one meaningful line at a time, split into fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A line is read into a buffer of this many bytes, so at most one byte less
// is taken at a time; a longer physical line comes back in several pieces.
constexpr size_t list_line_buffer_size = 16384;

// Returns the next line that is not empty once its trailing carriage returns
// and line feeds (any number, any mix) and everything from its first '#' on
// are removed. Returns "" at end of file, and also when the stream reports a
// read error, so that a failing stream ends the list instead of being retried.
std::string read_list_line(std::FILE* stream);

// The pieces of text between the occurrences of delimiter, in order, empty
// pieces included; a text without the delimiter gives one piece, itself.
// Nothing is trimmed.
std::vector<std::string> split_fields(const std::string& text, const std::string& delimiter);

// A position field read the way atol reads it (leading white space, an
// optional sign, the decimal digits up to the first other byte; no digits
// give 0), held to the signed 32-bit range as a 32-bit atol holds it.
int32_t position_from_field(const std::string& field);
