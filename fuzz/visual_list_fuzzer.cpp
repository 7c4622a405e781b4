// The visual-list reader and field splitter over an arbitrary list file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "deltaweld/list_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input_file(data, size, ".txt");
    FILE* list = std::fopen(path.c_str(), "r");
    if (list == nullptr) return 0;
    size_t lines = 0;
    for (std::string line = read_list_line(list); !line.empty(); line = read_list_line(list)) {
        // Every line is a piece of the file: it can't outnumber the bytes.
        if (line.size() >= list_line_buffer_size || ++lines > size) abort();
        std::vector<std::string> fields = split_fields(line, ",");
        size_t total = fields.size() - 1;  // the delimiters
        for (const std::string& f : fields) total += f.size();
        if (total != line.size()) abort();
        if (fields.size() == 4) {
            position_from_field(fields[2]);
            position_from_field(fields[3]);
        }
    }
    std::fclose(list);
    return 0;
}
