// Times packjoin against cp on an archive of about 1 GiB with 10 entries
// replaced: the join copies the unchanged bytes and reads every entry once
// (to find the damaged ones), so it is held to at most 1.3 x cp. Both run
// pinned to the same 4 processors; the median ratio of several rounds is
// printed with the target and whether it is met.
//
// Then the memory a join holds: 10 edited files of 40 MiB each replace
// entries of the same archive; the run's peak resident set must stay within
// 3 x the largest file + 64 MiB (holding every replacement until the end
// would take more than 400 MiB).
//
// The archive (stored entries, every eighth one compressed) is made once
// and kept in $TMPDIR/packjoin-bench; delete that directory to make it
// afresh.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/qlz_encoder.h"
#include "support/test_helpers.h"

namespace {

constexpr uint64_t target_size = uint64_t(1) << 30;
constexpr uint32_t entry_size = 1 << 20;
constexpr double time_target = 1.3;
constexpr int rounds = 5;
constexpr uint32_t large_edit_size = 40u << 20;

bytes make_content(uint64_t seed, uint32_t size) {
    static const char* words[] = {"sprite", "frame", "texture", "atlas", "chip", "layer", "\n"};
    bytes b;
    b.reserve(size + 16);
    uint64_t x = seed;
    while (b.size() < size) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        for (const char* w = words[(x >> 33) % 7]; *w; ++w) b.push_back(uint8_t(*w));
        const std::string n = std::to_string((x >> 40) % 1000);
        b.insert(b.end(), n.begin(), n.end());
        b.push_back(' ');
    }
    b.resize(size);
    return b;
}

std::string bench_dir() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/packjoin-bench";
}

std::string entry_name(size_t i) { return "entry" + std::to_string(i) + ".txt"; }

void make_archive(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) >= target_size) return;
    std::printf("making %s ...\n", path.c_str());
    archive_builder builder;
    for (size_t i = 0; uint64_t(i) * entry_size < target_size; ++i) {
        const bytes content = make_content(i + 1, entry_size);
        builder.entry(entry_name(i), i % 8 == 7
                                         ? qlz_compress_level3(content.data(), content.size(), true)
                                         : qlz_store(content.data(), content.size(), true));
    }
    write_file_bytes(path, builder.build());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const std::string dir = bench_dir();
    make_directory(dir);
    const std::string archive = dir + "/game.dat";
    make_archive(archive);
    const std::string edited = dir + "/edited";
    make_directory(edited);
    for (size_t i = 0; i < 10; ++i)
        write_file_text(edited + "/" + entry_name(i * 97 + 3), "replaced " + std::to_string(i));

    child_options four;
    four.processors = {0, 1, 2, 3};
    four.discard_output = true;
    const std::string packjoin = tool_path("packjoin");
    std::vector<double> ratios, cp_times, join_times;
    for (int round = 0; round < rounds; ++round) {
        remove_path(dir + "/copy.dat");
        remove_path(dir + "/joined.dat");
        const run_result cp = run_child("cp", {archive, dir + "/copy.dat"}, four);
        const run_result join =
            run_child(packjoin, {archive, edited, dir + "/joined.dat"}, four);
        if (cp.status != 0 || join.status != 0) {
            std::printf("cp status %d, packjoin status %d: %s\n", cp.status, join.status,
                        join.err.c_str());
            return 1;
        }
        cp_times.push_back(cp.seconds);
        join_times.push_back(join.seconds);
        ratios.push_back(join.seconds / cp.seconds);
    }
    remove_path(dir + "/copy.dat");
    remove_path(dir + "/joined.dat");
    const double ratio = median(ratios);
    const std::string large = dir + "/edited-large";
    make_directory(large);
    for (size_t i = 0; i < 10; ++i) {
        const std::string name = large + "/" + entry_name(i * 89 + 5);
        struct stat st;
        if (::stat(name.c_str(), &st) != 0 || uint64_t(st.st_size) != large_edit_size)
            write_file_bytes(name, make_content(1000 + i, large_edit_size));
    }
    const run_result held = run_child(packjoin, {archive, large, dir + "/joined.dat"}, four);
    remove_path(dir + "/joined.dat");
    if (held.status != 0) {
        std::printf("packjoin status %d with large edits: %s\n", held.status, held.err.c_str());
        return 1;
    }
    const double peak_mib = double(held.peak_rss_kb) / 1024;
    const double memory_target_mib = 3.0 * (large_edit_size >> 20) + 64;
    const bool memory_met = peak_mib <= memory_target_mib;
    std::printf("packjoin, 10 edited files of %u MiB: peak resident %.0f MiB, target at most %.0f "
                "MiB: %s\n",
                large_edit_size >> 20, peak_mib, memory_target_mib, memory_met ? "met" : "NOT met");
    std::printf("packjoin, 1 GiB, 10 entries replaced, 4 processors: cp %.3f s, packjoin %.3f s "
                "(medians of %d rounds), ratio %.2f (range %.2f-%.2f), target at most %.1f: %s\n",
                median(cp_times), median(join_times), rounds, ratio,
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), time_target,
                ratio <= time_target ? "met" : "NOT met");
    return ratio <= time_target && memory_met ? 0 : 1;
}
