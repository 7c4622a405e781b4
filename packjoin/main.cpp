/*
 * Hands the arguments to run_packjoin and returns its status unchanged.
 */
#include "packjoin/packjoin_run.h"

int main(int argc, char** argv) { return run_packjoin(argc, argv); }
