// With --png, a result takes a name that a user's own picture may have (a
// delta "face" found as face.bmp gives face.png beside the user's
// face.png): such a file is never replaced, only the tools' own earlier PNG
// outputs are.
#pragma once

#include <functional>

#include "common/command_line.h"
#include "common/platform/sys_path.h"

// True, reported, when something stands at output that is not a PNG these
// tools wrote (marked as png_mark.h says; every earlier result of the same
// run is one). The line is then skipped. before_saying, when given, is
// called just before the message.
bool png_output_would_replace_a_users_file(const command_line& options, const sys_path& output,
                                           const std::function<void()>& before_saying = {});
