// Times packsplit against cp on archives of about 1 GiB, in the same run:
// one with stored and compressed entries half and half, one with stored
// entries only (the one held to at most 1.5 x cp). Also checks the peak
// memory of the packsplit process against 2 x the largest entry + 32 MiB.
//
// The archives are made once with the test encoder and kept in
// $TMPDIR/packsplit-bench (generating compressed data is slow); delete that
// directory to make them afresh.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/qlz_encoder.h"
#include "support/test_helpers.h"

namespace {

constexpr uint64_t target_size = uint64_t(1) << 30;
constexpr uint32_t min_entry = 64 << 10, max_entry = 8 << 20;

struct lcg {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
};

// Compressible content: words from a small vocabulary with random numbers,
// so the encoder finds matches but the output is not trivial.
bytes make_content(lcg& rng, uint32_t size) {
    static const char* words[] = {"sprite", "frame", "texture", "atlas", "chip", "layer",
                                  "alpha", "offset", "width", "height", "\n"};
    bytes b;
    b.reserve(size + 32);
    while (b.size() < size) {
        const char* w = words[rng.next() % 11];
        while (*w) b.push_back(uint8_t(*w++));
        std::string n = std::to_string(rng.next() % 1000);
        b.insert(b.end(), n.begin(), n.end());
        b.push_back(' ');
    }
    b.resize(size);
    return b;
}

struct archive_info {
    std::string path;
    uint64_t size = 0;
    uint32_t largest_entry = 0;  // stored or unpacked, whichever is larger
    size_t entries = 0;
    uint64_t unpacked = 0;  // bytes packsplit writes
};

// Writes the archive in two passes so the whole data area is never held:
// the entries go to a data file first, then the TOC and the data follow.
archive_info make_archive(const std::string& path, bool with_compressed) {
    archive_info info;
    info.path = path;
    lcg rng{with_compressed ? 7u : 11u};
    archive_builder toc;
    std::string data_path = path + ".data";
    FILE* data = std::fopen(data_path.c_str(), "wb");
    uint64_t data_size = 0;
    // Compressing is slow: a handful of contents is compressed once per size
    // class and reused.
    std::vector<bytes> compressed_cache(16);
    std::vector<uint32_t> compressed_size(16);
    while (data_size < target_size) {
        uint32_t size = min_entry + rng.next() % (max_entry - min_entry + 1);
        bool compress = with_compressed && info.entries % 2 == 1;
        bytes block;
        if (compress) {
            size_t slot = size % 16;
            if (compressed_cache[slot].empty()) {
                bytes content = make_content(rng, size);
                compressed_cache[slot] = qlz_compress_level3(content.data(), content.size(), true);
                compressed_size[slot] = size;
            }
            block = compressed_cache[slot];
            size = compressed_size[slot];
        } else {
            bytes content = make_content(rng, size);
            block = qlz_store(content.data(), content.size(), true);
        }
        info.unpacked += size;
        if (size > info.largest_entry) info.largest_entry = size;
        if (block.size() > info.largest_entry) info.largest_entry = uint32_t(block.size());
        toc.record("entry_" + std::to_string(info.entries) + ".bin", data_size,
                   uint32_t(block.size()));
        std::fwrite(block.data(), 1, block.size(), data);
        data_size += block.size();
        ++info.entries;
    }
    std::fclose(data);

    bytes head;
    bytes t = toc.toc();
    append_u32le(head, uint32_t(t.size()));
    head.insert(head.end(), t.begin(), t.end());
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), out);
    FILE* in = std::fopen(data_path.c_str(), "rb");
    std::vector<char> buffer(1 << 20);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) std::fwrite(buffer.data(), 1, n, out);
    std::fclose(in);
    std::fclose(out);
    std::remove(data_path.c_str());
    info.size = head.size() + data_size;
    return info;
}

struct child_run {
    double seconds;
    long max_rss_kib;
    int status;
};

child_run run_child(const std::string& dir, const std::vector<std::string>& argv) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<std::string> storage = argv;
        std::vector<char*> args;
        for (auto& a : storage) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage {};
    wait4(pid, &wstatus, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss,
            WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus)};
}

void clear_directory(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
}

// Best of three alternating runs of each, after one warm-up run of each
// (page cache filled for the archive).
void compare(const char* label, const archive_info& archive, const std::string& work) {
    const std::string out_dir = work + "/out";
    mkdir(out_dir.c_str(), 0777);
    const std::string packsplit = tool_path("packsplit");
    double best_tool = 1e9, best_cp = 1e9;
    long max_rss = 0;
    for (int round = 0; round < 4; ++round) {
        clear_directory(out_dir);
        sync();
        child_run cp = run_child(out_dir, {"cp", archive.path, out_dir + "/copy.dat"});
        clear_directory(out_dir);
        sync();
        child_run tool = run_child(out_dir, {packsplit, archive.path});
        if (tool.status != 0 || cp.status != 0) {
            std::printf("%s: packsplit status %d, cp status %d\n", label, tool.status, cp.status);
            std::exit(1);
        }
        if (tool.max_rss_kib > max_rss) max_rss = tool.max_rss_kib;
        if (round == 0) continue;  // warm-up
        if (tool.seconds < best_tool) best_tool = tool.seconds;
        if (cp.seconds < best_cp) best_cp = cp.seconds;
    }
    clear_directory(out_dir);
    const double mib = double(archive.size) / (1 << 20);
    const double limit_mib = 2.0 * archive.largest_entry / (1 << 20) + 32;
    std::printf("%s: %zu entries, %.0f MiB archive, %.0f MiB written, largest entry %.2f MiB\n",
                label, archive.entries, mib, double(archive.unpacked) / (1 << 20),
                double(archive.largest_entry) / (1 << 20));
    std::printf("  packsplit %.3f s (%.0f MiB/s), cp %.3f s (%.0f MiB/s), ratio packsplit/cp %.2f\n",
                best_tool, mib / best_tool, best_cp, mib / best_cp, best_tool / best_cp);
    std::printf("  peak RSS %.1f MiB, limit 2 x largest + 32 MiB = %.1f MiB, ratio %.2f\n",
                max_rss / 1024.0, limit_mib, max_rss / 1024.0 / limit_mib);
}

bool usable(const std::string& path, archive_info& info) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) < target_size) return false;
    info.path = path;
    info.size = uint64_t(st.st_size);
    return true;
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/packsplit-bench";
    mkdir(work.c_str(), 0777);
    // The archives' entry counts and sizes are needed for the report, so
    // the cache keeps them beside the archives.
    const struct {
        const char* label;
        const char* file;
        bool with_compressed;
    } kinds[] = {{"stored only", "stored.dat", false}, {"stored and compressed", "mixed.dat", true}};
    for (const auto& kind : kinds) {
        const std::string path = work + "/" + kind.file;
        const std::string meta = path + ".info";
        archive_info info;
        FILE* m = std::fopen(meta.c_str(), "r");
        unsigned largest = 0;
        size_t entries = 0;
        unsigned long long unpacked = 0;
        bool cached = m && std::fscanf(m, "%u %zu %llu", &largest, &entries, &unpacked) == 3 &&
                      usable(path, info);
        if (m) std::fclose(m);
        if (cached) {
            info.largest_entry = largest;
            info.entries = entries;
            info.unpacked = unpacked;
        } else {
            std::printf("making %s ...\n", path.c_str());
            std::fflush(stdout);
            info = make_archive(path, kind.with_compressed);
            if (FILE* w = std::fopen(meta.c_str(), "w")) {
                std::fprintf(w, "%u %zu %llu\n", info.largest_entry, info.entries,
                             (unsigned long long)info.unpacked);
                std::fclose(w);
            }
        }
        compare(kind.label, info, work);
    }
    return 0;
}
