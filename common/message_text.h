// Names and lines that come from input files or the command line are put
// into messages through this, so that one message is always one line and no
// control sequence reaches the terminal.
#pragma once

#include <string>

#include "common/platform/data_name.h"
#include "common/platform/sys_path.h"

// A data name or a line of the game's text as a message shows it: valid
// CP932 in UTF-8, what the terminal reads (anything else as it stands), then
// every control byte (0x00-0x1F and 0x7F) written as "\xNN", two upper-case
// hex digits. Shift_JIS trail bytes are never control bytes, and the
// backslash is a separator in names, so it is not escaped itself.
std::string shown_in_message(const std::string& text);
std::string shown_in_message(const char* text);

// A data name of either kind: code page 932 as above, system text as it
// stands, control bytes escaped.
std::string shown_in_message(const data_name& name);

// A path as given by the user (or joined below one): its text as given,
// never converted, control bytes escaped.
std::string shown_in_message(const sys_path& path);

// Control bytes of text escaped, nothing converted.
std::string with_control_bytes_escaped(const std::string& text);
