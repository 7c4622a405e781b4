#include "support/qlz_manifest.h"

#include <fstream>
#include <sstream>

std::vector<qlz_manifest_row> read_qlz_manifest(const std::string& dir) {
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::vector<qlz_manifest_row> rows;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        qlz_manifest_row row;
        std::string flags;
        fields >> row.name >> row.raw_size >> row.block_size >> flags >> row.header_length >>
            row.sha256;
        if (!fields && !fields.eof()) continue;
        row.flags = unsigned(std::stoul(flags, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}
