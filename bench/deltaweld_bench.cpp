// deltaweld against ImageMagick on the same work: a list of 50 lines, each a
// 1280 x 720 RGB PNG base with a 320 x 320 RGBA PNG delta (black keyed to
// transparent, composited at the listed position, written as BMP). In each
// of five rounds it runs deltaweld, deltaweld --png, deltaweld on one
// processor and ImageMagick; it prints the medians of the rounds' ratios
// against their targets, and deltaweld's peak memory against its budget,
// for two kinds of base: flat-shaded (smooth
// gradients and flat areas, which inflate fast) and textured (three bits of
// noise in every pixel, which make inflating the base most of the work for
// both programs), and a third list of textured bases where ten consecutive
// lines share each of five bases.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/png_test_files.h"
#include "support/test_helpers.h"

namespace {

constexpr int line_count = 50;
constexpr uint32_t base_width = 1280, base_height = 720;
constexpr uint32_t delta_side = 320;
constexpr double flat_target = 5.0;
constexpr double textured_target = 8.0;
constexpr double shared_base_target = 10.0;
constexpr double png_time_target = 2.0;        // --png at most this times the BMP run
constexpr double processors_target = 2.5;      // all processors against one, bases not shared
constexpr int rounds = 5;

struct timed_result {
    int status = -1;
    double seconds = 0;
    long max_rss_kib = 0;
    std::string err;
};

// Runs a program with its standard output discarded and its standard error
// kept, timed, with the child's own peak resident size.
timed_result run_timed(const std::vector<std::string>& argv, std::vector<int> processors = {}) {
    child_options options;
    options.discard_output = true;
    options.processors = std::move(processors);
    const run_result r =
        run_child(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    timed_result result;
    result.seconds = r.seconds;
    result.status = r.status;
    result.max_rss_kib = r.peak_rss_kb;
    result.err = r.err;
    return result;
}

// The processors this process may run on.
std::vector<int> usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) processors.push_back(c);
    return processors;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool is_elf_binary(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    char magic[4] = {};
    f.read(magic, 4);
    return f && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// The real ImageMagick convert: a compiled program that names itself
// ImageMagick. Wrapper scripts of that name are passed over, with a note.
std::string find_imagemagick() {
    std::vector<std::string> candidates = {"/usr/bin/convert"};
    if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            if (end > start) candidates.push_back(dirs.substr(start, end - start) + "/convert");
            start = end + 1;
        }
    }
    for (const std::string& candidate : candidates) {
        if (access(candidate.c_str(), X_OK) != 0) continue;
        if (!is_elf_binary(candidate)) {
            std::printf("note: %s is not a compiled program; not taken as ImageMagick\n",
                        candidate.c_str());
            continue;
        }
        run_result version = run_program(candidate, {"-version"});
        if (version.status == 0 && version.out.find("ImageMagick") != std::string::npos) {
            return candidate;
        }
        std::printf("note: %s does not report itself as ImageMagick\n", candidate.c_str());
    }
    return std::string();
}

// Smooth shapes, with noise_mask bits of texture in one channel; every base
// differs.
void write_base(const std::string& path, int seed, uint32_t noise_mask) {
    std::vector<uint8_t> rgb(size_t(base_width) * base_height * 3);
    uint32_t noise = 2463534242u + uint32_t(seed);
    for (uint32_t y = 0; y < base_height; ++y) {
        for (uint32_t x = 0; x < base_width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            uint8_t* p = &rgb[(size_t(y) * base_width + x) * 3];
            p[0] = uint8_t((x * 255 / base_width + seed * 7) ^ ((x / 40 + y / 40) % 2 ? 16 : 0));
            p[1] = uint8_t(y * 255 / base_height + (noise & noise_mask));
            p[2] = uint8_t(128 + seed + ((x + y) / 8) % 32);
        }
    }
    write_test_png_rgb(path, base_width, base_height, rgb);
}

// Opaque black around a disc whose alpha falls off towards its rim.
void write_delta(const std::string& path, int seed) {
    std::vector<uint8_t> rgba(size_t(delta_side) * delta_side * 4);
    const double centre = delta_side / 2.0;
    for (uint32_t y = 0; y < delta_side; ++y) {
        for (uint32_t x = 0; x < delta_side; ++x) {
            uint8_t* p = &rgba[(size_t(y) * delta_side + x) * 4];
            double dx = x - centre, dy = y - centre;
            double d = std::sqrt(dx * dx + dy * dy) / centre;
            if (d >= 1.0) {
                p[0] = p[1] = p[2] = 0;
                p[3] = 255;
            } else {
                p[0] = uint8_t(200 + seed);
                p[1] = uint8_t(x * 255 / delta_side);
                p[2] = uint8_t(y * 255 / delta_side);
                p[3] = uint8_t(d < 0.7 ? 255 : 255 * (1.0 - d) / 0.3);
            }
        }
    }
    write_test_png_rgba(path, delta_side, delta_side, rgba);
}

std::string name_of(const char* stem, int i, const char* ext) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s_%02d%s", stem, i, ext);
    return buffer;
}

// The bottom-up pixel rows of an uncompressed 24-bit BMP, padding removed.
std::vector<uint8_t> bmp_pixels_24(const std::string& path, uint32_t& width, uint32_t& height) {
    bytes file = read_file_bytes(path);
    width = height = 0;
    if (file.size() < 54) return {};
    auto u32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    uint32_t offset = u32(10), w = u32(18), h = u32(22), bits = file[28] | file[29] << 8;
    uint32_t stride = (w * 3 + 3) & ~3u;
    if (bits != 24 || size_t(offset) + size_t(stride) * h > file.size()) return {};
    std::vector<uint8_t> pixels;
    for (uint32_t r = 0; r < h; ++r) {
        pixels.insert(pixels.end(), file.begin() + offset + size_t(r) * stride,
                      file.begin() + offset + size_t(r) * stride + size_t(w) * 3);
    }
    width = w;
    height = h;
    return pixels;
}

// The bases, the deltas and visual.txt of a workload in the current
// directory; returns where each line's delta goes.
std::vector<std::array<int, 2>> write_inputs(uint32_t noise_mask, int base_count) {
    const int lines_per_base = line_count / base_count;
    auto base_of = [&](int line) { return name_of("base", line / lines_per_base, ".png"); };
    std::string list;
    std::vector<std::array<int, 2>> positions;
    for (int i = 0; i < base_count; ++i) write_base(name_of("base", i, ".png"), i, noise_mask);
    for (int i = 0; i < line_count; ++i) {
        write_delta(name_of("delta", i, ".png"), i);
        int x = (i * 197) % int(base_width - delta_side);
        int y = (i * 89) % int(base_height - delta_side);
        positions.push_back({x, y});
        list += base_of(i) + "," + name_of("delta", i, ".png") + "," +
                std::to_string(x) + "," + std::to_string(y) + "\n";
    }
    write_file_text("visual.txt", list);
    return positions;
}

// base_count bases for the 50 lines: line i lays its delta over base
// i / (50 / base_count), so consecutive lines share a base when there are
// fewer bases than lines.
int run_workload(const std::string& deltaweld, const std::string& convert, const char* kind,
                 uint32_t noise_mask, int base_count, double target) {
    scoped_temp_dir dir;
    const int lines_per_base = line_count / base_count;
    std::printf("\n== %s bases, %d lines over %d bases\nwriting %d bases (%ux%u RGB PNG) and %d "
                "deltas (%ux%u RGBA PNG) in %s\n",
                kind, line_count, base_count, base_count, base_width, base_height, line_count,
                delta_side, delta_side, dir.path().c_str());
    std::vector<std::array<int, 2>> positions = write_inputs(noise_mask, base_count);
    auto base_of = [&](int line) { return name_of("base", line / lines_per_base, ".png"); };
    auto convert_line = [&](int i, const std::string& out) {
        return std::vector<std::string>{
            convert,           base_of(i),
            "(",               name_of("delta", i, ".png"),
            "-transparent",    "black",
            ")",               "-geometry",
            "+" + std::to_string(positions[i][0]) + "+" + std::to_string(positions[i][1]),
            "-composite",      "BMP3:" + out};
    };

    // Every round runs each command once, one after the other, and its
    // ratios are taken within the round; the medians over the rounds are
    // the figures (the machine is shared, and single rounds vary).
    const std::vector<int> ours_processors = usable_processors();
    const bool one_processor_run = ours_processors.size() > 1;
    std::vector<double> ours_s, theirs_s, png_ratio, speedup, im_ratio;
    long ours_peak_kib = 0, png_peak_kib = 0, theirs_peak_kib = 0;
    auto must_succeed = [](const char* what, const timed_result& r) {
        if (r.status == 0 && r.err.empty()) return true;
        std::printf("%s failed (status %d): %s\n", what, r.status, r.err.c_str());
        return false;
    };
    for (int round = 1; round <= rounds; ++round) {
        const timed_result ours = run_timed({deltaweld, "visual.txt"});
        if (!must_succeed("deltaweld", ours)) return 1;
        // PNG results go to a directory of their own: the deltas are PNG
        // files of the same names.
        const timed_result png = run_timed({deltaweld, "--png", "-o", "png-results", "visual.txt"});
        if (!must_succeed("deltaweld --png", png)) return 1;
        ours_s.push_back(ours.seconds);
        ours_peak_kib = std::max(ours_peak_kib, ours.max_rss_kib);
        png_peak_kib = std::max(png_peak_kib, png.max_rss_kib);
        png_ratio.push_back(png.seconds / ours.seconds);
        std::printf("round %d: deltaweld %.3f s (%.1f ms a line), --png %.3f s", round, ours.seconds,
                    1000 * ours.seconds / line_count, png.seconds);
        if (one_processor_run) {
            const timed_result one = run_timed({deltaweld, "-o", "one-processor", "visual.txt"},
                                               {ours_processors.front()});
            if (!must_succeed("deltaweld on one processor", one)) return 1;
            speedup.push_back(one.seconds / ours.seconds);
            std::printf(", on one processor %.3f s", one.seconds);
        }
        if (!convert.empty()) {
            double theirs = 0;
            for (int i = 0; i < line_count; ++i) {
                timed_result r = run_timed(convert_line(i, name_of("im", i, ".bmp")));
                if (r.status != 0) {
                    std::printf("\nImageMagick failed on line %d (status %d): %s\n", i + 1,
                                r.status, r.err.c_str());
                    return 1;
                }
                theirs += r.seconds;
                theirs_peak_kib = std::max(theirs_peak_kib, r.max_rss_kib);
            }
            theirs_s.push_back(theirs);
            im_ratio.push_back(theirs / ours.seconds);
            std::printf(", ImageMagick %.3f s (%.1f ms a line)", theirs, 1000 * theirs / line_count);
        }
        std::printf("\n");
    }

    std::printf("median of %d rounds: deltaweld %.3f s; --png %.2f of the BMP run's time "
                "(target <= %.1f): %s\n",
                rounds, median_of(ours_s), median_of(png_ratio), png_time_target,
                median_of(png_ratio) <= png_time_target ? "met" : "NOT MET");
    // Only a list with a new base on every line has a target for the
    // processors: shared bases leave little to prepare ahead.
    if (one_processor_run) {
        std::printf("deltaweld on %zu processors against one: median %.2fx", ours_processors.size(),
                    median_of(speedup));
        if (base_count == line_count)
            std::printf(" (target >= %.1fx): %s", processors_target,
                        median_of(speedup) >= processors_target ? "met" : "NOT MET");
        std::printf("\n");
    }

    // What deltaweld may hold at once, by its design: the lines read ahead
    // (two a worker, each a base and a delta), the results waiting to be put
    // in place (one a worker), the kept base and the line being made, with
    // a worker a processor (at most 8).
    const double workers = double(std::min<size_t>(8, std::max<size_t>(1, ours_processors.size())));
    const double decoded = double(base_width) * base_height * 3 + double(delta_side) * delta_side * 4;
    const double held = 3 * workers + 3;
    const double budget = held * decoded + 32.0 * 1024 * 1024;
    const double peak = double(std::max(ours_peak_kib, png_peak_kib)) * 1024.0;
    std::printf("deltaweld peak memory: %.1f MiB (budget (3 x %.0f workers + 3) x %.1f MiB decoded "
                "+ 32 MiB = %.1f MiB): %s\n",
                peak / 1048576, workers, decoded / 1048576, budget / 1048576,
                peak <= budget ? "within budget" : "OVER BUDGET");
    if (convert.empty()) {
        std::printf("note: no real ImageMagick convert found (apt-get install -y imagemagick); "
                    "comparison skipped\n");
        return 0;
    }
    std::printf("ImageMagick: %s, one convert a line, peak memory %.1f MiB\n", convert.c_str(),
                theirs_peak_kib / 1024.0);

    // Same work: the two results may differ only by the rounding of blended pixels.
    uint32_t w1, h1, w2, h2;
    std::vector<uint8_t> a = bmp_pixels_24(name_of("delta", 7, ".bmp"), w1, h1);
    std::vector<uint8_t> b = bmp_pixels_24(name_of("im", 7, ".bmp"), w2, h2);
    if (a.empty() || a.size() != b.size() || w1 != w2 || h1 != h2) {
        std::printf("note: the two outputs of line 8 do not have the same 24-bit layout\n");
    } else {
        int max_difference = 0;
        size_t differing = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            int d = std::abs(int(a[k]) - int(b[k]));
            if (d > max_difference) max_difference = d;
            if (d > 0) ++differing;
        }
        std::printf("line 8 compared: %zu of %zu bytes differ, by at most %d\n", differing,
                    a.size(), max_difference);
    }

    const double ratio = median_of(im_ratio);
    std::printf("%s bases, %d lines over %d bases: deltaweld is %.1fx faster than ImageMagick "
                "(median of %d rounds; target >= %.0fx): %s\n",
                kind, line_count, base_count, ratio, rounds, target, ratio >= target ? "met" : "NOT MET");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --inputs DIR [BASES [flat]]: the inputs of a workload in DIR (which
    // must not exist): textured bases, or flat-shaded ones, 5 unless told.
    if (argc >= 3 && argc <= 5 && std::string(argv[1]) == "--inputs") {
        const int bases = argc >= 4 ? std::atoi(argv[3]) : 5;
        const bool flat = argc == 5 && std::string(argv[4]) == "flat";
        if (bases < 1 || bases > line_count || line_count % bases != 0 || (argc == 5 && !flat) ||
            mkdir(argv[2], 0777) != 0 || chdir(argv[2]) != 0) {
            std::fprintf(stderr, "usage: %s [--inputs NEW_DIR [BASES, a divisor of %d [flat]]]\n",
                         argv[0], line_count);
            return 2;
        }
        write_inputs(flat ? 0 : 7, bases);
        return 0;
    }
#ifdef PARTSUITE_SANITIZED
    std::printf("note: sanitizer build; times and memory are not representative\n");
#endif
    const std::string deltaweld = tool_path("deltaweld");
    const std::string convert = find_imagemagick();
    std::printf("processors: %zu\n", usable_processors().size());
    int status = run_workload(deltaweld, convert, "flat-shaded", 0, line_count, flat_target);
    if (status == 0)
        status = run_workload(deltaweld, convert, "textured", 7, line_count, textured_target);
    // A list that lays ten consecutive deltas over each base: each base is
    // decoded once for its ten lines.
    if (status == 0)
        status = run_workload(deltaweld, convert, "textured", 7, 5, shared_base_target);
    return status;
}
