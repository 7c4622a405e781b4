// The packjoin run: puts edited files back into a copy of an archive.
#pragma once

// argv[0] is the invocation name, then the archive, the directory of edited
// files and the output archive. Returns the exit status (0, or -1 for a
// wrong argument count or when anything was reported); fatal errors end
// through fatal_exit.
int run_packjoin(int argc, char** argv);

// The same with the entries read on that many worker threads (none: all on
// the calling thread); the run's files, messages and status are the same for
// every count. run_packjoin takes default_worker_count().
int run_packjoin_with_workers(int argc, char** argv, unsigned workers);
