/*
 * Hands the command line to run_deltaweld and returns its result as exit status.
 */
#include "deltaweld/deltaweld_run.h"

int main(int argc, char** argv) { return run_deltaweld(argc, argv); }
