// deltaweld against ImageMagick on the same work: a list of 50 lines, each a
// 1280 x 720 RGB PNG base with a 320 x 320 RGBA PNG delta (black keyed to
// transparent, composited at the listed position, written as BMP). Prints
// both wall times from this one run, their ratio, and deltaweld's peak
// memory against its budget, for two kinds of base: flat-shaded (smooth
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
constexpr int rounds = 3;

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

    // Other work on the machine slows single rounds; the best of a few
    // rounds, each tool in turn, is the steadier figure.
    const double decoded = double(base_width) * base_height * 3 + double(delta_side) * delta_side * 4;
    const double budget = 3 * decoded + 32.0 * 1024 * 1024;
    double ours_best = 1e30, theirs_best = 1e30;
    long ours_peak_kib = 0, theirs_peak_kib = 0;
    for (int round = 1; round <= rounds; ++round) {
        timed_result ours = run_timed({deltaweld, "visual.txt"});
        if (ours.status != 0 || !ours.err.empty()) {
            std::printf("deltaweld failed (status %d): %s\n", ours.status, ours.err.c_str());
            return 1;
        }
        ours_best = std::min(ours_best, ours.seconds);
        ours_peak_kib = std::max(ours_peak_kib, ours.max_rss_kib);
        std::printf("round %d: deltaweld %d lines in %.3f s (%.1f ms a line)", round, line_count,
                    ours.seconds, 1000 * ours.seconds / line_count);
        if (convert.empty()) {
            std::printf("\n");
            continue;
        }
        double theirs = 0;
        for (int i = 0; i < line_count; ++i) {
            timed_result r = run_timed(convert_line(i, name_of("im", i, ".bmp")));
            if (r.status != 0) {
                std::printf("\nImageMagick failed on line %d (status %d): %s\n", i + 1, r.status,
                            r.err.c_str());
                return 1;
            }
            theirs += r.seconds;
            theirs_peak_kib = std::max(theirs_peak_kib, r.max_rss_kib);
        }
        theirs_best = std::min(theirs_best, theirs);
        std::printf("; ImageMagick %.3f s (%.1f ms a line); ratio %.1fx\n", theirs,
                    1000 * theirs / line_count, theirs / ours.seconds);
    }

    // The same lines with PNG results (into a directory of their own: the
    // deltas are PNG files of the same names).
    double png_best = 1e30;
    for (int round = 1; round <= rounds; ++round) {
        timed_result png = run_timed({deltaweld, "--png", "-o", "png-results", "visual.txt"});
        if (png.status != 0 || !png.err.empty()) {
            std::printf("deltaweld --png failed (status %d): %s\n", png.status, png.err.c_str());
            return 1;
        }
        png_best = std::min(png_best, png.seconds);
    }
    std::printf("deltaweld --png: best of %d rounds %.3f s, %.2f of the BMP runs' time "
                "(target <= %.1f): %s\n",
                rounds, png_best, png_best / ours_best, png_time_target,
                png_best / ours_best <= png_time_target ? "met" : "NOT MET");

    // The same list on one of our processors: what the lines in parallel
    // bring. Only a list with a new base on every line has a target; shared
    // bases leave little to prepare ahead.
    const std::vector<int> ours_processors = usable_processors();
    if (ours_processors.size() > 1) {
        double one_best = 1e30;
        for (int round = 1; round <= rounds; ++round) {
            timed_result one = run_timed({deltaweld, "-o", "one-processor", "visual.txt"},
                                         {ours_processors.front()});
            if (one.status != 0 || !one.err.empty()) {
                std::printf("deltaweld on one processor failed (status %d): %s\n", one.status,
                            one.err.c_str());
                return 1;
            }
            one_best = std::min(one_best, one.seconds);
        }
        const double speedup = one_best / ours_best;
        std::printf("deltaweld on %zu processors against one: %.3f s against %.3f s, %.2fx",
                    ours_processors.size(), ours_best, one_best, speedup);
        if (base_count == line_count)
            std::printf(" (target >= %.1fx): %s", processors_target,
                        speedup >= processors_target ? "met" : "NOT MET");
        std::printf("\n");
    }

    const double peak = ours_peak_kib * 1024.0;
    std::printf("deltaweld peak memory: %.1f MiB (budget 3 x %.1f MiB decoded + 32 MiB = %.1f MiB): %s\n",
                peak / 1048576, decoded / 1048576, budget / 1048576,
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

    const double ratio = theirs_best / ours_best;
    std::printf("best rounds: deltaweld %.3f s, ImageMagick %.3f s\n", ours_best, theirs_best);
    std::printf("%s bases, %d lines over %d bases: deltaweld is %.1fx faster than ImageMagick "
                "(target >= %.0fx): %s\n",
                kind, line_count, base_count, ratio, target, ratio >= target ? "met" : "NOT MET");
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
