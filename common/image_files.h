// Loading and saving image records through the codec registry, and finding
// the file that holds a requested picture ("+x%dy%d" position suffixes,
// other extensions).
#pragma once

#include <cstdint>
#include <string>

#include "common/image.h"
#include "common/output_file.h"

// Fills target (or a new image the caller owns, when target is null) from
// the file that find_image_file resolves; the reader is chosen by the file's
// first bytes. Ends the process on an unreadable file or unknown type.
image* load_image(const std::string& path, image* target);

// Writes the record with the writer chosen by the lowered extension of path,
// and tells what became of the file (the writer reported any failure).
output_status save_image(const image& img, const std::string& path);

// Resolves a requested name to a file on disk; x and y (each may be null)
// receive the position the found name carries.
std::string find_image_file(const std::string& path, int32_t* x, int32_t* y);

// Looks for a file named base + "+x" + anything, then base itself, then
// base + "." + anything (every byte of base literal, "*" and "?" included);
// returns the directory part of base plus the found name, or "" (x and y
// untouched) when none matches.
std::string find_positioned_file(const std::string& base, int32_t* x, int32_t* y);
