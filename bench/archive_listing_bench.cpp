// Times packsplit --list against extraction of the same archive in one run:
// the listing reads the TOC, block headers and first bytes only, so its time
// must stay a small fraction of the extraction's however large the bodies.
// The archive (about 430 MiB, compressed and stored entries half and half,
// one compressed body reused) is made in $TMPDIR and removed after.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/archive_builder.h"
#include "support/qlz_encoder.h"
#include "support/test_helpers.h"

namespace {

double seconds_of(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    scoped_temp_dir dir;
    bytes content(4 << 20);
    uint32_t x = 1;
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t("spritechipframe"[(x = x * 1103515245u + 12345u) >> 28]);
    const bytes compressed = qlz_compress_level3(content.data(), content.size(), true);
    const bytes stored = qlz_store(content.data(), content.size(), true);
    archive_builder archive;
    for (int i = 0; i < 128; ++i)
        archive.entry("entry" + std::to_string(i), i % 2 ? compressed : stored);
    write_file_bytes("big.dat", archive.build());
    const double size_mib = double(read_file_bytes("big.dat").size()) / (1 << 20);

    const std::string tool = tool_path("packsplit");
    seconds_of(tool + " -l big.dat > /dev/null");  // warm the page cache for both
    const double extract = seconds_of(tool + " -o out big.dat");
    const double list = seconds_of(tool + " -l big.dat > /dev/null");
    std::printf("archive %.0f MiB, 128 entries: extraction %.3f s, listing %.4f s, "
                "listing / extraction = %.4f\n",
                size_mib, extract, list, list / extract);
    return 0;
}
