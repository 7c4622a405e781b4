/*
 * Hands the command line to run_packsplit and exits with its status.
 */
#include "packsplit/packsplit_run.h"

int main(int argc, char** argv) { return run_packsplit(argc, argv); }
