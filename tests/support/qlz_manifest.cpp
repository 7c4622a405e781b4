/*
 * Turns the tab-separated manifest into typed rows, skipping lines with fewer than six fields; a
 * numeric field that does not begin with a number makes the conversion throw.
 */
#include "support/qlz_manifest.h"

#include <string>

#include "support/tsv_file.h"

std::vector<qlz_manifest_row> read_qlz_manifest(const std::string& dir) {
    std::vector<qlz_manifest_row> rows;
    for (const std::vector<std::string>& f : read_tsv_rows(dir + "/MANIFEST.tsv")) {
        if (f.size() < 6) continue;
        qlz_manifest_row row;
        row.name = f[0];
        row.raw_size = uint32_t(std::stoul(f[1]));
        row.block_size = size_t(std::stoull(f[2]));
        // Read as hexadecimal with or without the prefix: 4D and 0x4D both give 77.
        row.flags = unsigned(std::stoul(f[3], nullptr, 16));
        row.header_length = size_t(std::stoull(f[4]));
        row.sha256 = f[5];
        rows.push_back(row);
    }
    return rows;
}
