/*
 * Keeps a file name as CP932 bytes when that loses nothing and as its UTF-8 otherwise; system_text
 * records which, and the separator search and the conversion back to text read the bytes
 * accordingly.
 */
#include "common/platform/data_name.h"

#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/sjis.h"

data_name data_name::from_utf8(const std::string& utf8) {
    std::string cp932, back;
    // A name that comes back changed from the round trip stays UTF-8.
    if (platform::utf8_to_cp932(utf8, cp932) && platform::cp932_to_utf8(cp932, back) &&
        back == utf8)
        return data_name(cp932);
    data_name name(utf8);
    name.system_text = true;
    return name;
}

std::vector<size_t> separator_positions(const data_name& name) {
    std::vector<bool> separator(name.bytes.size(), false);
    for (size_t i = 0; i < name.bytes.size(); ++i)
        separator[i] = name.bytes[i] == '/' || (name.system_text && name.bytes[i] == '\\');
    // A CP932 0x5C may end a double-byte character, as in 0x83 0x5C, and is then no separator;
    // UTF-8 has no such overlap.
    if (!name.system_text)
        for_each_single_byte(name.bytes, [&](size_t i, uint8_t b) {
            if (b == '\\') separator[i] = true;
        });
    std::vector<size_t> positions;
    for (size_t i = 0; i < separator.size(); ++i)
        if (separator[i]) positions.push_back(i);
    return positions;
}

size_t last_separator_of(const data_name& name) {
    const std::vector<size_t> positions = separator_positions(name);
    return positions.empty() ? std::string::npos : positions.back();
}

std::string utf8_text_of(const data_name& name) {
    std::string text;
    // Bytes that fail to convert come back raw.
    if (name.system_text || !platform::cp932_to_utf8(name.bytes, text)) return name.bytes;
    return text;
}

data_name without_extension(const data_name& name) {
    data_name stripped = name;
    // Unlike separator_positions, this takes any 0x5C for a separator, even inside a double-byte
    // character.
    stripped.bytes = strip_extension(name.bytes);
    return stripped;
}

data_name operator+(const data_name& name, const std::string& ascii) {
    data_name joined = name;
    joined.bytes += ascii;
    return joined;
}

bool holds_nul(const data_name& name) { return name.bytes.find('\0') != std::string::npos; }
