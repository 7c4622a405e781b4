// POSIX twin of console_win32.cpp: a terminal outlives the programs run in
// it and keeps what they printed, so no program ever waits before it exits
// (should_hold_console is never asked here).
#include "common/platform/console_hold.h"
