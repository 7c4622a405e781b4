#include "deltaweld/visual_list_driver.h"

#include <cstdio>

int run_deltaweld(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "deltaweld, v1.0 by velkorn\n\n");
        std::fprintf(stderr, "usage: %s <visual.txt>\n", argv[0]);
        return -1;
    }
    return 0;
}
