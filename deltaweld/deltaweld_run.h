// The deltaweld run: lays every delta of a visual list over its base.
#pragma once

int run_deltaweld(int argc, char** argv);

// The same with a given number of worker threads reading lines ahead (0:
// every line in its turn, its delta read ahead on one thread).
int run_deltaweld_with_workers(int argc, char** argv, unsigned workers);
