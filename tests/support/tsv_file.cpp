/*
 * Turns a tab-separated text file into rows of string fields in one pass, dropping the header
 * line.
 */
#include "support/tsv_file.h"

#include <fstream>

std::vector<std::vector<std::string>> read_tsv_rows(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Starting with one field makes an empty line a row holding one empty string.
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == '\t')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}
