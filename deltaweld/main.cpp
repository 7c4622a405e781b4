#include "deltaweld/visual_list_driver.h"

int main(int argc, char** argv) { return run_deltaweld(argc, argv); }
