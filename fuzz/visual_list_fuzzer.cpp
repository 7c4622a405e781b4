// The visual-list reader and field splitter over an arbitrary list file,
// and the choice of the list's text: the file read through in pieces must
// choose what a look at its whole content chooses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "deltaweld/list_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::string> lines_of(FILE* list) {
    std::vector<std::string> lines;
    for (std::string line = read_list_line(list); !line.empty(); line = read_list_line(list))
        lines.push_back(line);
    return lines;
}

// What the list reads as as a file (regular_file) or as a pipe.
std::vector<std::string> list_lines(const std::string& path, bool regular_file, bool& utf8) {
    std::vector<std::string> lines;
    FILE* list = std::fopen(path.c_str(), "rb");
    if (list == nullptr) abort();
    visual_list reader(list, regular_file);
    for (std::string line = reader.next_line(); !line.empty(); line = reader.next_line())
        lines.push_back(line);
    utf8 = reader.utf8_names();
    std::fclose(list);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input_file(data, size, ".txt");
    FILE* list = std::fopen(path.c_str(), "rb");
    if (list == nullptr) return 0;
    const std::vector<std::string> lines = lines_of(list);
    std::fclose(list);
    for (const std::string& line : lines) {
        // Every line is a piece of the file: it can't outnumber the bytes.
        if (line.size() >= list_line_buffer_size || lines.size() > size) abort();
        std::vector<std::string> fields = split_fields(line, ",");
        size_t total = fields.size() - 1;  // the delimiters
        for (const std::string& f : fields) total += f.size();
        if (total != line.size()) abort();
        if (fields.size() == 4) {
            position_from_field(fields[2]);
            position_from_field(fields[3]);
        }
    }

    std::string content(reinterpret_cast<const char*>(data), size);
    const bool bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (bom) content.erase(0, 3);
    bool non_ascii = false;
    for (char c : content) non_ascii = non_ascii || uint8_t(c) >= 0x80;
    bool file_utf8 = false, pipe_utf8 = false;
    const std::vector<std::string> file_lines = list_lines(path, true, file_utf8);
    const std::vector<std::string> pipe_lines = list_lines(path, false, pipe_utf8);
    if (file_utf8 != (non_ascii && is_utf8_text(content))) abort();
    // Both read the same lines; without a byte-order mark, those of the
    // plain reader.
    if (file_lines != pipe_lines || (!bom && file_lines != lines)) abort();
    // A pipe may decide early, never against a list that is UTF-8 throughout.
    if (file_utf8 && !pipe_utf8) abort();
    return 0;
}
