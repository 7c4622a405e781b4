// The tab-separated manifests of the test data: a line of column names, then
// one row per line.
#pragma once

#include <string>
#include <vector>

// The rows after the column names, each split on every tab (an empty last
// field after a trailing tab counts). Empty when the file cannot be read.
std::vector<std::vector<std::string>> read_tsv_rows(const std::string& path);
