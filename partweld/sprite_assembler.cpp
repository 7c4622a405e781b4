/*
 * Accepts exactly one argument; otherwise it prints the banner and usage and returns -1.
 */
#include "partweld/sprite_assembler.h"

#include <cstdio>

int run_partweld(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "partweld v1.01 by velkorn\n\n");
        std::fprintf(stderr, "usage: %s <resources.assets>\n\n", argv[0]);
        return -1;
    }
    return 0;
}
