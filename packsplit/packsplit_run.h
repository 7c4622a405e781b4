// The packsplit run: extracts every entry of an archive into the current
// directory.
#pragma once

// argv[0] is the invocation name, argv[1] the archive. Returns the exit
// status (0, or -1 for a wrong argument count or a damaged entry); fatal
// errors end through fatal_exit.
int run_packsplit(int argc, char** argv);
