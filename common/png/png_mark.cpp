/*
 * Builds the text naming the project and its version, and looks for it in a PNG by stepping from
 * chunk header to chunk header without decoding or checking CRCs. A failed read, the start of
 * image data or the chunk limit ends the search with false.
 */
#include "common/png/png_mark.h"

#include <cstdint>
#include <cstring>

#include "common/platform/platform.h"
#include "common/project_version.h"

namespace {

constexpr char project_name[] = "partsuite";
constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The mark is among the first chunks; a file that has not shown it by then
// is not ours, however long it is.
constexpr int most_chunks_looked_at = 64;
constexpr uint32_t longest_text_read = 256;

uint32_t load_u32be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool is_mark(const uint8_t* text, uint32_t length) {
    // The NUL ends the tEXt keyword and the last space ends the name, so any version may follow
    // these 19 bytes.
    static const std::string prefix = std::string("Software") + '\0' + project_name + ' ';
    return length >= prefix.size() && std::memcmp(text, prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::string png_software_text() { return std::string(project_name) + " " + PARTSUITE_VERSION; }

bool png_written_by_these_tools(const sys_path& path) {
    platform::scoped_file file(platform::open_read(path));
    if (file.fd() < 0) return false;
    uint8_t head[8];
    if (platform::read_fully(file.fd(), head, 8) != 8 || std::memcmp(head, png_signature, 8) != 0)
        return false;
    uint64_t position = 8;
    for (int chunk = 0; chunk < most_chunks_looked_at; ++chunk) {
        uint8_t header[8];
        if (platform::read_fully_at(file.fd(), header, 8, position) != 8) return false;
        const uint32_t length = load_u32be(header);
        if (std::memcmp(header + 4, "IDAT", 4) == 0 || std::memcmp(header + 4, "IEND", 4) == 0)
            return false;
        // The length limit keeps the read inside text; a longer tEXt chunk is skipped.
        if (std::memcmp(header + 4, "tEXt", 4) == 0 && length <= longest_text_read) {
            uint8_t text[longest_text_read];
            if (platform::read_fully_at(file.fd(), text, length, position + 8) != int64_t(length))
                return false;
            if (is_mark(text, length)) return true;
        }
        // A 13-byte IHDR at 8 puts the next chunk at 33; 64 bits keep a huge length from wrapping.
        position += 12 + uint64_t(length);  // length, type, data, CRC
    }
    return false;
}
