#include "partweld/sprite_assembler.h"

int main(int argc, char** argv) { return run_partweld(argc, argv); }
