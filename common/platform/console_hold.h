// Keeping a console window open until its reader is done with it.
//
// A Windows user who drops a file on one of the programs gets a console
// window made for that program alone, and the window goes away the moment
// the program ends: whatever it said would flash past unread. So a program
// that has a console of its own, whose standard input is that console (so
// that someone can answer) and that printed something there ends with the
// line hold_prompt and waits for Enter before it exits with its status. A
// program started from a command prompt, a script or another program, with
// its input from a file or a pipe, or that said nothing, ends as always.
//
// The decision is this function, the same on every system, so that it can be
// tested anywhere; common/platform/console_win32.cpp gathers its facts and
// waits, and on Linux, whose terminals outlive the programs run in them,
// nothing ever waits.
#pragma once

namespace platform {

// The last line shown before the wait.
constexpr const char hold_prompt[] = "Press Enter to close this window.";

// Whether the program waits for Enter before it exits. console_of_its_own:
// no other process shares the console (none started the program from it);
// input_is_console: standard input reads that console; printed: what the
// program wrote reached the console window.
constexpr bool should_hold_console(bool console_of_its_own, bool input_is_console, bool printed) {
    return console_of_its_own && input_is_console && printed;
}

}  // namespace platform
