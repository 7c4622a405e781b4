#include "packsplit/archive_extractor.h"

int main(int argc, char** argv) { return run_packsplit(argc, argv); }
