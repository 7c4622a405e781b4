// Names and lines that come from input files or the command line are put
// into messages through this, so that one message is always one line and no
// control sequence reaches the terminal.
#pragma once

#include <string>

// The text with every control byte (0x00-0x1F and 0x7F) written as "\xNN",
// two upper-case hex digits. All other bytes stay as they are: Shift_JIS
// trail bytes are never control bytes, and the backslash is a separator in
// names, so it is not escaped itself.
std::string escaped_for_message(const std::string& text);
