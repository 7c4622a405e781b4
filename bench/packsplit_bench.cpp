// Times packsplit against cp on archives of about 1 GiB, in the same run:
// one with stored and compressed entries half and half (held to at most
// 1.6 x cp), one with stored entries only (at most 1.2 x cp); and, on an
// archive of raw pictures, --png against the BMP run (at most 2 x). packsplit runs
// pinned to 4 processors (so that it takes 4 workers whatever the machine)
// and, beside it, to 1 (the serial run); cp is pinned to the same 4. The
// ratios of several rounds are printed with their spread. Also checks the
// peak memory against (workers + 1) x the largest entry + 32 MiB, and the
// single-processor run against the serial run's 2 x the largest + 32 MiB.
//
// The archives are made once with the test encoder and kept in
// $TMPDIR/packsplit-bench (generating compressed data is slow); delete that
// directory to make them afresh.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
constexpr double png_time_target = 2.0;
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
enum class archive_kind { stored, mixed, pictures };

// A raw picture of a game sprite or background: a transparent margin round
// shaded shapes with some noise in the low bits.
bytes make_picture(lcg& rng, uint32_t width, uint32_t height) {
    bytes pixels(size_t(width) * height * 4, 0);
    const uint32_t margin_x = width / 8, margin_y = height / 8;
    const uint32_t tint = rng.next();
    for (uint32_t y = margin_y; y < height - margin_y; ++y) {
        for (uint32_t x = margin_x; x < width - margin_x; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            const uint32_t noise = rng.next();
            p[0] = uint8_t(x * 255 / width + (tint & 0x3F));
            p[1] = uint8_t(y * 255 / height + (noise & 3));
            p[2] = uint8_t(((x / 16 + y / 16) % 2 ? 180 : 90) + (tint >> 8 & 0x1F));
            p[3] = (x - margin_x < 4 || y - margin_y < 4) ? 128 : 255;
        }
    }
    return raw_picture(width, height, pixels);
}

archive_info make_archive(const std::string& path, archive_kind kind) {
    const bool with_compressed = kind == archive_kind::mixed;
    archive_info info;
    info.path = path;
    lcg rng{with_compressed ? 7u : kind == archive_kind::pictures ? 13u : 11u};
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
        } else if (kind == archive_kind::pictures) {
            const uint32_t width = 128 << (rng.next() % 4), height = 128 << (rng.next() % 4);
            bytes content = make_picture(rng, width, height);
            size = uint32_t(content.size());
            block = qlz_store(content.data(), content.size(), true);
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

// The run in dir on the given processors: wall time, peak memory, status.
child_run run_in(const std::string& dir, const std::vector<std::string>& argv,
                 const std::vector<int>& cpus) {
    child_options options;
    options.directory = dir;
    options.processors = cpus;
    options.discard_output = true;
    const run_result r =
        run_child(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    return {r.seconds, r.peak_rss_kb, r.status};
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

// The first count processors this process may run on.
std::vector<int> first_processors(int count) {
    cpu_set_t mine;
    sched_getaffinity(0, sizeof mine, &mine);
    std::vector<int> chosen;
    for (int cpu = 0; cpu < CPU_SETSIZE && int(chosen.size()) < count; ++cpu)
        if (CPU_ISSET(cpu, &mine)) chosen.push_back(cpu);
    return chosen;
}

struct spread {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double at(double q) {
        std::sort(values.begin(), values.end());
        return values[size_t(q * double(values.size() - 1) + 0.5)];
    }
};

constexpr int rounds = 7;
constexpr unsigned workers = 4;

// Rounds of cp, packsplit on 4 processors and packsplit on 1, one after the
// other, after one warm-up round (page cache filled for the archive). Each
// ratio divides by the cp time of its own round.
void compare(const char* label, const archive_info& archive, const std::string& work,
             bool pictures) {
    const std::string out_dir = work + "/out";
    mkdir(out_dir.c_str(), 0777);
    const std::string packsplit = tool_path("packsplit");
    const std::vector<int> four = first_processors(int(workers)), one = first_processors(1);
    if (four.size() < workers) std::printf("  (only %zu processors usable)\n", four.size());
    spread parallel_ratio, serial_ratio, cp_seconds, parallel_seconds, png_ratio;
    long parallel_rss = 0, serial_rss = 0;
    auto run = [&](const std::vector<std::string>& argv, const std::vector<int>& cpus) {
        clear_directory(out_dir);
        sync();
        child_run r = run_in(out_dir, argv, cpus);
        if (r.status != 0) {
            std::printf("%s: %s status %d\n", label, argv[0].c_str(), r.status);
            std::exit(1);
        }
        return r;
    };
    for (int round = 0; round <= rounds; ++round) {
        child_run cp = run({"cp", archive.path, out_dir + "/copy.dat"}, four);
        child_run parallel = run({packsplit, archive.path}, four);
        child_run serial = run({packsplit, archive.path}, one);
        // Raw pictures as PNG, encoded on the workers.
        child_run png = pictures ? run({packsplit, "--png", archive.path}, four) : parallel;
        parallel_rss = std::max(parallel_rss, parallel.max_rss_kib);
        serial_rss = std::max(serial_rss, serial.max_rss_kib);
        if (round == 0) continue;  // warm-up
        cp_seconds.add(cp.seconds);
        parallel_seconds.add(parallel.seconds);
        parallel_ratio.add(parallel.seconds / cp.seconds);
        serial_ratio.add(serial.seconds / cp.seconds);
        png_ratio.add(png.seconds / parallel.seconds);
    }
    clear_directory(out_dir);
    const double mib = double(archive.size) / (1 << 20);
    const double largest_mib = double(archive.largest_entry) / (1 << 20);
    std::printf("%s: %zu entries, %.0f MiB archive, %.0f MiB written, largest entry %.2f MiB\n",
                label, archive.entries, mib, double(archive.unpacked) / (1 << 20), largest_mib);
    std::printf("  cp median %.3f s (%.0f MiB/s); packsplit on %u processors median %.3f s\n",
                cp_seconds.at(0.5), mib / cp_seconds.at(0.5), workers, parallel_seconds.at(0.5));
    std::printf("  ratio packsplit/cp over %d rounds: %u processors median %.2f (min %.2f, max %.2f);"
                " 1 processor median %.2f (min %.2f, max %.2f)\n",
                rounds, workers, parallel_ratio.at(0.5), parallel_ratio.at(0), parallel_ratio.at(1),
                serial_ratio.at(0.5), serial_ratio.at(0), serial_ratio.at(1));
    if (pictures)
        std::printf("  --png on %u processors against BMP on %u: median %.2f (min %.2f, max %.2f); "
                    "target <= %.1f: %s\n",
                    workers, workers, png_ratio.at(0.5), png_ratio.at(0), png_ratio.at(1),
                    png_time_target, png_ratio.at(0.5) <= png_time_target ? "met" : "NOT MET");
    const double parallel_limit = (workers + 1) * largest_mib + 32, serial_limit = 2 * largest_mib + 32;
    std::printf("  peak RSS on %u processors %.1f MiB, limit %u x largest + 32 MiB = %.1f MiB, ratio %.2f\n",
                workers, parallel_rss / 1024.0, workers + 1, parallel_limit,
                parallel_rss / 1024.0 / parallel_limit);
    std::printf("  peak RSS on 1 processor %.1f MiB, limit 2 x largest + 32 MiB = %.1f MiB, ratio %.2f\n",
                serial_rss / 1024.0, serial_limit, serial_rss / 1024.0 / serial_limit);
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
        archive_kind kind;
    } kinds[] = {{"stored only", "stored.dat", archive_kind::stored},
                 {"stored and compressed", "mixed.dat", archive_kind::mixed},
                 {"raw pictures", "pictures.dat", archive_kind::pictures}};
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
            info = make_archive(path, kind.kind);
            if (FILE* w = std::fopen(meta.c_str(), "w")) {
                std::fprintf(w, "%u %zu %llu\n", info.largest_entry, info.entries,
                             (unsigned long long)info.unpacked);
                std::fclose(w);
            }
        }
        compare(kind.label, info, work, kind.kind == archive_kind::pictures);
    }
    return 0;
}
