// Where the result of a visual-list line goes: named after the delta, below
// the output directory, as BMP or (--png) PNG.
#pragma once

#include <functional>
#include <string>

#include "common/command_line.h"
#include "common/image.h"
#include "common/output_file.h"

// The delta's name without its extension, with the picture extension, below
// the output directory.
sys_path line_output_name(const command_line& options, const data_name& delta_name);

// True, reported, when output is the file that the line's base or delta
// resolves to: a delta "face.png" gives "face.png" under --png. The message
// says to use -o; before_saying, when given, is called just before it.
bool output_replaces_line_input(const sys_path& output, const data_name& base_name,
                                const data_name& delta_name,
                                const std::function<void()>& before_saying = {});

// Saves the result; with -o the directories the output's name holds are
// created first.
output_status save_line_output(const command_line& options, const image& result,
                               const sys_path& output);
