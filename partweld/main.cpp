/*
 * Hands the command line to run_partweld and returns its status.
 */
#include "partweld/partweld_run.h"

int main(int argc, char** argv) { return run_partweld(argc, argv); }
