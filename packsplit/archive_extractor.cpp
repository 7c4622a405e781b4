/*
 * Checks the argument count: anything but one argument prints the usage on stderr and returns -1.
 */
#include "packsplit/archive_extractor.h"

#include <cstdio>

int run_packsplit(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "packsplit v1.0, coded by velkorn\n\n");
        std::fprintf(stderr, "usage: %s <input.dat>\n", argv[0]);
        return -1;
    }
    return 0;
}
