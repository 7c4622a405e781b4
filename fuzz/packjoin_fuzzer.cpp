// The packjoin run over an arbitrary archive with an empty edited directory:
// the archive is read as packsplit reads it (any input must be survived),
// and whenever the run gets as far as writing, the joined archive must be
// the input byte for byte, since nothing was replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "packjoin/packjoin_run.h"

namespace {

bool read_whole(const std::string& path, std::vector<uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string archive = write_input_file(data, size, ".dat");
    std::string edited = scratch_dir() + "/edited";
    std::string joined = scratch_dir() + "/joined.dat";
    mkdir(edited.c_str(), 0777);
    run_catching_fatal([&] {
        std::string prog = "packjoin";
        char* argv[] = {prog.data(), archive.data(), edited.data(), joined.data(), nullptr};
        run_packjoin(4, argv);
    });
    std::vector<uint8_t> written;
    if (read_whole(joined, written) &&
        (written.size() != size || (size != 0 && std::memcmp(written.data(), data, size) != 0))) {
        std::fprintf(stderr, "an archive joined without changes came out different\n");
        std::abort();
    }
    clear_scratch_dir();
    return 0;
}
