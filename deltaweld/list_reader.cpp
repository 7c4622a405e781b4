#include "deltaweld/list_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// One physical piece of the list: at most list_line_buffer_size - 1 bytes,
// up to and including a line feed, as fgets reads it, zero bytes kept. False
// at end of file or on a read error.
bool read_piece(std::FILE* stream, std::string& piece) {
    piece.clear();
    // fgets gives nothing both at end of file and on a read error. Either
    // way the list is over: going round again on an error would spin, since
    // the end-of-file flag that stops the loop is never set.
    if (std::feof(stream) || std::ferror(stream)) return false;
    int c;
    while (piece.size() < list_line_buffer_size - 1 && (c = std::getc(stream)) != EOF) {
        piece += char(c);
        if (c == '\n') break;
    }
    return !piece.empty();
}

// The piece without its trailing line ends and its comment.
std::string meaningful_part(std::string piece) {
    size_t length = piece.size();
    while (length > 0 && (piece[length - 1] == '\r' || piece[length - 1] == '\n')) --length;
    const size_t comment = piece.find('#');
    if (comment < length) length = comment;
    piece.resize(length);
    return piece;
}

bool has_non_ascii(const std::string& text) {
    for (char c : text)
        if (uint8_t(c) >= 0x80) return true;
    return false;
}

const char utf8_byte_order_mark[] = "\xEF\xBB\xBF";

// How much of text ends with whole characters: a character that the end of
// a read cuts off waits for the next read.
size_t whole_characters_length(const std::string& text) {
    size_t at = text.size();
    size_t continuation = 0;
    while (at > 0 && continuation < 3 && (uint8_t(text[at - 1]) & 0xC0) == 0x80) {
        --at;
        ++continuation;
    }
    if (at == 0) return text.size();
    const uint8_t lead = uint8_t(text[at - 1]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return continuation + 1 < length ? at - 1 : text.size();
}

// Reads a list file through: whether it is UTF-8 with at least one byte
// above 0x7F; the stream is put back at its start.
bool file_holds_utf8_names(std::FILE* stream) {
    std::string text;  // what is read and not yet judged
    bool any_non_ascii = false;
    bool valid = true;
    bool first = true;
    char buffer[65536];
    for (size_t got; valid && (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        text.append(buffer, got);
        if (first && text.size() >= 3 && text.compare(0, 3, utf8_byte_order_mark) == 0)
            text.erase(0, 3);
        if (text.size() >= 3) first = false;
        const size_t whole = first ? 0 : whole_characters_length(text);
        const std::string judged = text.substr(0, whole);
        any_non_ascii = any_non_ascii || has_non_ascii(judged);
        valid = is_utf8_text(judged);
        text.erase(0, whole);
    }
    if (first && text.compare(0, 3, utf8_byte_order_mark) == 0) text.erase(0, 3);
    valid = valid && is_utf8_text(text);
    any_non_ascii = any_non_ascii || has_non_ascii(text);
    std::clearerr(stream);
    std::fseek(stream, 0, SEEK_SET);
    return valid && any_non_ascii;
}

}  // namespace

std::string read_list_line(std::FILE* stream) {
    std::string piece;
    while (read_piece(stream, piece)) {
        std::string line = meaningful_part(std::move(piece));
        if (!line.empty()) return line;
    }
    return std::string();
}

visual_list::visual_list(std::FILE* stream, bool regular_file) : stream_(stream) {
    if (regular_file) {
        utf8_ = file_holds_utf8_names(stream);
        decided_ = true;
    }
}

std::string visual_list::next_line() {
    std::string piece;
    while (read_piece(stream_, piece)) {
        if (at_start_ && piece.compare(0, 3, utf8_byte_order_mark) == 0) piece.erase(0, 3);
        at_start_ = false;
        if (!decided_ && has_non_ascii(piece)) {
            // A piece cut at the buffer's size may end inside a character.
            const bool cut = piece.size() == list_line_buffer_size - 1 && piece.back() != '\n';
            utf8_ = is_utf8_text(piece, cut);
            decided_ = true;
        }
        std::string line = meaningful_part(std::move(piece));
        if (!line.empty()) return line;
    }
    return std::string();
}

data_name list_name(const std::string& field, bool utf8_names) {
    return utf8_names ? data_name::from_utf8(field) : data_name(field);
}

bool is_utf8_text(const std::string& text, bool may_end_inside) {
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        size_t length;
        uint8_t low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= text.size()) return may_end_inside;
            const uint8_t b = uint8_t(text[i + k]);
            if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::vector<std::string> split_fields(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> fields;
    if (delimiter.empty()) {
        fields.push_back(text);
        return fields;
    }
    size_t position = 0;
    for (;;) {
        size_t found = text.find(delimiter, position);
        if (found == std::string::npos) {
            fields.push_back(text.substr(position));
            return fields;
        }
        fields.push_back(text.substr(position, found - position));
        position = found + delimiter.size();
    }
}

int32_t position_from_field(const std::string& field) {
    // strtoll skips white space and takes a sign and decimal digits exactly
    // as atol does, and saturates instead of overflowing; the list's
    // positions are 32-bit, so the result is held to that range the same way.
    long long value = std::strtoll(field.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}
