// The MANIFEST.tsv of a QuickLZ vector directory: one row per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct qlz_manifest_row {
    std::string name;  // NAME.qlz holds the block, NAME.raw (where present) its content
    uint32_t raw_size = 0;
    size_t block_size = 0;
    unsigned flags = 0;
    size_t header_length = 0;
    std::string sha256;  // of the raw content, lower-case hex
};

// Rows in file order; empty when the manifest cannot be read.
std::vector<qlz_manifest_row> read_qlz_manifest(const std::string& dir);
