// The whole packsplit run over an arbitrary archive, in a scratch directory
// that is emptied after every input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "packsplit/packsplit_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string archive = write_input_file(data, size, ".dat");
    std::string out_dir = scratch_dir() + "/out";
    mkdir(out_dir.c_str(), 0777);
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) return 0;
    if (chdir(out_dir.c_str()) != 0) return 0;
    run_catching_fatal([&] {
        std::string prog = "packsplit";
        char* argv[] = {prog.data(), archive.data(), nullptr};
        // Two workers: the threaded path (entries written ahead, committed
        // in order) is the one a machine with processors to spare takes.
        run_packsplit_with_workers(2, argv, 2);
    });
    if (chdir(previous) != 0) return 0;
    clear_scratch_dir();
    return 0;
}
