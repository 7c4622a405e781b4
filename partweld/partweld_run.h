// The partweld run: finds every sprite description in a resource file,
// assembles its frames into merged/ and moves the consumed parts below used/.
#pragma once

int run_partweld(int argc, char** argv);

// The same with a given number of threads composing frames; 0 makes every
// frame on this thread. Messages, outputs and status are the same for every
// count. run_partweld takes default_worker_count().
int run_partweld_with_workers(int argc, char** argv, unsigned workers);
