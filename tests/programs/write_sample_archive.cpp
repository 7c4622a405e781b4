// Writes examples/archive/sample.dat afresh from the test support's builder:
//   write_sample_archive [PATH]   (default: the repository's copy)
// Run it after changing the builder; the tests check the two agree.
#include <cstdio>
#include <string>

#include "support/sample_archive.h"
#include "support/test_helpers.h"

int main(int argc, char** argv) {
    const std::string path =
        argc > 1 ? argv[1] : std::string(SOURCE_DIR) + "/examples/archive/sample.dat";
    write_file_bytes(path, build_sample_archive());
    std::printf("wrote %s\n", path.c_str());
    return 0;
}
