// The packjoin run over an arbitrary archive with an empty edited directory:
// the archive is read as packsplit reads it (any input must be survived),
// and whenever the run gets as far as writing, the joined archive must be
// the input byte for byte, since nothing was replaced. The survey of the
// entries, which the run does on workers, must read every entry as the
// survey on one thread does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform/platform.h"
#include "fuzz/fuzz_support.h"
#include "packjoin/entry_survey.h"
#include "packjoin/packjoin_run.h"
#include "packsplit/archive_toc.h"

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

bool same_reading(const surveyed_entry& a, const surveyed_entry& b) {
    return a.record_position == b.record_position && a.name == b.name &&
           a.written_name == b.written_name && a.reading.kind == b.reading.kind &&
           a.reading.damage == b.reading.damage && a.reading.flags == b.reading.flags &&
           std::memcmp(a.reading.picture_filler, b.reading.picture_filler, 8) == 0;
}

void compare_surveys(const std::string& archive) {
    const sys_path path = sys_path::as_given(archive);
    platform::scoped_file file(open_archive(path));
    const archive_toc toc = read_archive_toc(file.fd(), path);
    std::vector<surveyed_entry> serial = list_entries(path, toc);
    std::vector<surveyed_entry> parallel = serial;
    read_entries(file.fd(), toc, ".bmp", 0, serial);
    read_entries(file.fd(), toc, ".bmp", 3, parallel);
    bool same = serial.size() == parallel.size();
    for (size_t i = 0; same && i < serial.size(); ++i) same = same_reading(serial[i], parallel[i]);
    if (!same) {
        std::fprintf(stderr, "the survey on workers differs from the one on one thread\n");
        std::abort();
    }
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
    run_catching_fatal([&] { compare_surveys(archive); });
    std::vector<uint8_t> written;
    if (read_whole(joined, written) &&
        (written.size() != size || (size != 0 && std::memcmp(written.data(), data, size) != 0))) {
        std::fprintf(stderr, "an archive joined without changes came out different\n");
        std::abort();
    }
    clear_scratch_dir();
    return 0;
}
