// Scan speed of partweld on a 1 GiB resource file without descriptions, once
// of random bytes and once mostly zeros, as a ratio to
// `grep -c -F 'SPM VER-2.00'` on the same file in the same run. Every
// command runs once unmeasured first, so the file is in the page cache.
//
// Usage: partweld_scan_bench [size_in_MiB] [rounds]   (defaults 1024, 5)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_helpers.h"

namespace {

// Runs a program with its output discarded; returns wall seconds, or a
// negative value when it did not end with one of the accepted statuses.
double timed_run(const std::vector<std::string>& args, int accepted_a, int accepted_b) {
    child_options options;
    options.discard_output = true;
    const run_result r =
        run_child(args[0], std::vector<std::string>(args.begin() + 1, args.end()), options);
    return r.status == accepted_a || r.status == accepted_b ? r.seconds : -1;
}

uint64_t next_random(uint64_t& state) {
    // xorshift64*: fast, and its bytes look random to a substring search.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

bool write_input(const std::string& path, uint64_t size, bool mostly_zeros) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    uint64_t state = mostly_zeros ? 0x9E3779B97F4A7C15ULL : 0xD1B54A32D192ED03ULL;
    for (uint64_t written = 0; written < size; written += block.size() * 8) {
        if (mostly_zeros) {
            std::fill(block.begin(), block.end(), 0);
            // A random word every 4 KiB, so the file is not all one value.
            for (size_t i = 0; i < block.size(); i += 512) block[i] = next_random(state);
        } else {
            for (auto& w : block) w = next_random(state);
        }
        size_t n = size_t(std::min<uint64_t>(block.size() * 8, size - written));
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
    }
    return std::fclose(f) == 0;
}

struct figures {
    double partweld = 0;
    double grep = 0;
};

// Median of alternating runs, after one warm-up run of each.
bool measure(const std::string& input, int rounds, figures& out) {
    std::vector<std::string> partweld = {tool_path("partweld"), input};
    std::vector<std::string> grep = {"grep", "-c", "-F", "SPM VER-2.00", input};
    if (timed_run(partweld, 0, 0) < 0 || timed_run(grep, 0, 1) < 0) return false;
    std::vector<double> p, g;
    for (int i = 0; i < rounds; ++i) {
        p.push_back(timed_run(partweld, 0, 0));
        g.push_back(timed_run(grep, 0, 1));
        if (p.back() < 0 || g.back() < 0) return false;
    }
    std::sort(p.begin(), p.end());
    std::sort(g.begin(), g.end());
    out.partweld = p[p.size() / 2];
    out.grep = g[g.size() / 2];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [size_in_MiB] [rounds]\n", argv[0]);
        return 2;
    }
    scoped_temp_dir dir;  // partweld runs here; it finds nothing to write
    std::printf("partweld scan vs grep -c -F, %llu MiB, median of %d runs each (warm cache)\n",
                static_cast<unsigned long long>(mib), rounds);
    bool all_met = true;
    for (bool zeros : {false, true}) {
        const char* kind = zeros ? "mostly zeros" : "random bytes";
        std::string input = dir.path() + "/input.bin";
        if (!write_input(input, mib << 20, zeros)) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            return 1;
        }
        figures f;
        if (!measure(input, rounds, f)) {
            std::fprintf(stderr, "%s: a run failed\n", kind);
            return 1;
        }
        double ratio = f.partweld / f.grep;
        bool met = ratio <= 0.7;
        all_met = all_met && met;
        std::printf("%-13s partweld %.3f s (%.2f GiB/s), grep %.3f s: ratio %.2fx (target <= 0.70x) %s\n",
                    kind, f.partweld, double(mib) / 1024 / f.partweld, f.grep, ratio,
                    met ? "met" : "NOT MET");
        std::remove(input.c_str());
    }
    return all_met ? 0 : 1;
}
