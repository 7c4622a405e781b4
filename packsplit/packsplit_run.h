// The packsplit run: extracts every entry of an archive into the current
// directory.
#pragma once

// argv[0] is the invocation name, argv[1] the archive. Returns the exit
// status (0, or -1 for a wrong argument count or a damaged entry); fatal
// errors end through fatal_exit.
int run_packsplit(int argc, char** argv);

// The same with a given number of decoding threads; 0 handles one entry after
// the other on this thread. Messages, outputs and status are the same for
// every count. run_packsplit takes default_worker_count().
int run_packsplit_with_workers(int argc, char** argv, unsigned workers);
