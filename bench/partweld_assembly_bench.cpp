// Assembly speed of partweld: one description of 2,000 frames x 8 chips over
// 40 RGBA parts of 256 x 256, assembled three ways in turns:
//   now:         frames composed on worker threads (default_worker_count)
//                while the run's thread writes them, blend_rect's shortcut
//                for transparent destinations, chips composited straight
//                from their parts;
//   one thread:  the same on the run's thread alone;
//   before:      as it was before all three: one thread, every cut copied
//                out of its part, every pixel blended.
// Prints frames per second of every run and the ratios to "before" of the
// best runs and of the medians, checks that every path writes the same
// frames byte for byte, and for every run the share of time spent decoding
// PNG, how many PNG decodes happened (a counting reader is put in the codec
// registry in place of the PNG reader), and the run's peak memory against
// decoded parts + two canvases + 32 MiB.
//
// Each run happens in a child process of its own, so that ru_maxrss is the
// run's alone, in a directory of its own with a fresh copy of the inputs
// (partweld moves the parts it used away).
//
// Then, in a directory of 5,000 files, a description whose 2,000 chips all
// name one missing part: the run's time against that of 2,000 lookups of the
// name, which is what the run cost when every chip searched the directory.
//
// Usage: partweld_assembly_bench [frames [rounds]]   (default 2000 frames,
// 5 rounds of one run on each path)
//        partweld_assembly_bench --inputs DIR [frames]   writes the inputs
// into DIR (which must not exist) and stops, for profiling partweld on them
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/blend/blend_rows.h"
#include "common/codec_registry.h"
#include "common/image_files.h"
#include "common/platform/platform.h"
#include "common/worker_count.h"
#include "partweld/chip_paste.h"
#include "partweld/partweld_run.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

constexpr uint32_t part_count = 40;
constexpr uint32_t part_side = 256;
constexpr uint32_t chips_per_frame = 8;
constexpr uint32_t frame_side = 192;
constexpr uint32_t chip_side = 64;

using clock_type = std::chrono::steady_clock;

image_reader real_png_reader = nullptr;
int png_decodes = 0;
double png_seconds = 0;

void counting_png_reader(const sys_path& path, uint8_t** pixels, uint32_t* size,
                         uint32_t* width, uint32_t* height, uint32_t* bpp, uint32_t* stride,
                         uint32_t flags, uint32_t* palette_count, uint8_t** palette) {
    auto start = clock_type::now();
    real_png_reader(path, pixels, size, width, height, bpp, stride, flags, palette_count,
                    palette);
    png_seconds += std::chrono::duration<double>(clock_type::now() - start).count();
    ++png_decodes;
}

// Smooth colour with some noise, so that decoding is real inflate work.
void write_parts(std::mt19937& rng) {
    for (uint32_t i = 0; i < part_count; ++i) {
        std::vector<uint8_t> rgba;
        rgba.reserve(size_t(part_side) * part_side * 4);
        for (uint32_t y = 0; y < part_side; ++y)
            for (uint32_t x = 0; x < part_side; ++x) {
                uint8_t noise = uint8_t(rng() & 15);
                rgba.push_back(uint8_t(x + i * 5 + noise));
                rgba.push_back(uint8_t(y + noise));
                rgba.push_back(uint8_t((x ^ y) + i));
                rgba.push_back(uint8_t(((x / 32 + y / 32) & 1) ? 255 : 96 + noise));
            }
        write_test_png_rgba("part" + std::to_string(i) + ".png", part_side, part_side, rgba);
    }
}

void write_resource(std::mt19937& rng, uint32_t frames) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < part_count; ++i) names.push_back("part" + std::to_string(i) + ".png");
    std::vector<spm_frame> list;
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<spm_chip> chips;
        for (uint32_t c = 0; c < chips_per_frame; ++c) {
            int32_t dest_x = int32_t(rng() % (frame_side - chip_side + 32)) - 16;
            int32_t dest_y = int32_t(rng() % (frame_side - chip_side + 32)) - 16;
            chips.push_back(make_chip(rng() % part_count, dest_x, dest_y,
                                      rng() % (part_side - chip_side),
                                      rng() % (part_side - chip_side), chip_side, chip_side));
        }
        list.push_back(make_frame(frame_side, frame_side, chips));
    }
    bytes resource(4096, 0x33);
    bytes description = build_description(make_description("bench.png", names, list));
    resource.insert(resource.end(), description.begin(), description.end());
    resource.insert(resource.end(), 4096, 0x33);
    write_file_bytes("bench.assets", resource);
}

struct child_figures {
    int status = 0;
    int decodes = 0;
    double png_seconds = 0;
    double run_seconds = 0;
};

struct run_figures {
    bool ok = false;
    double frames_per_second = 0;
    double frames_per_cpu_second = 0;  // user + system time: less moved by other load
    double png_share = 0;
    int decodes = 0;
    double peak_mib = 0;
};

std::vector<std::string> input_names() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < part_count; ++i) names.push_back("part" + std::to_string(i) + ".png");
    names.push_back("bench.assets");
    return names;
}

// Runs partweld on a copy of the inputs in directory run_dir, in a child.
enum class assembly_path { now, one_thread, before };
constexpr assembly_path paths[] = {assembly_path::now, assembly_path::one_thread,
                                   assembly_path::before};

const char* label_of(assembly_path path) {
    switch (path) {
        case assembly_path::now: return "now:";
        case assembly_path::one_thread: return "one thread:";
        case assembly_path::before: return "before:";
    }
    return "";
}

run_figures run_once(const std::string& run_dir, assembly_path path, uint32_t frames,
                     bool png = false) {
    const bool shortcut = path != assembly_path::before;
    std::filesystem::create_directory(run_dir);
    for (const std::string& name : input_names())
        write_file_bytes(run_dir + "/" + name, read_file_bytes(name));

    run_figures r;
    int channel[2];
    if (pipe(channel) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (chdir(run_dir.c_str()) != 0) _exit(1);
        set_transparent_shortcut(shortcut);
        set_direct_chip_paste(shortcut);
        real_png_reader = codec_registry::instance().find_reader("png");
        codec_registry::instance().add_reader("png", counting_png_reader);
        std::string program = "partweld", option = "--png", input = "bench.assets";
        char* bmp_args[] = {program.data(), input.data(), nullptr};
        char* png_args[] = {program.data(), option.data(), input.data(), nullptr};
        char** args = png ? png_args : bmp_args;
        const int count = png ? 3 : 2;
        auto start = clock_type::now();
        child_figures f;
        f.status = path == assembly_path::now ? run_partweld(count, args)
                                              : run_partweld_with_workers(count, args, 0);
        f.run_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        f.decodes = png_decodes;
        f.png_seconds = png_seconds;
        ssize_t written = write(channel[1], &f, sizeof f);
        _exit(written == ssize_t(sizeof f) ? 0 : 1);
    }
    close(channel[1]);
    child_figures f;
    ssize_t got = read(channel[0], &f, sizeof f);
    close(channel[0]);
    int wstatus = 0;
    struct rusage usage {};
    wait4(pid, &wstatus, 0, &usage);
    if (got != ssize_t(sizeof f) || f.status != 0) {
        std::fprintf(stderr, "the run failed (status %d)\n", f.status);
        return r;
    }
    r.ok = list_directory(run_dir + "/merged").size() == frames;
    if (!r.ok) std::fprintf(stderr, "the run did not write %u frames\n", frames);
    r.frames_per_second = frames / f.run_seconds;
    double cpu_seconds = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                         double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    r.frames_per_cpu_second = frames / cpu_seconds;
    r.png_share = f.png_seconds / f.run_seconds;
    r.decodes = f.decodes;
    r.peak_mib = double(usage.ru_maxrss) / 1024;
    return r;
}

// Whether two runs wrote the same files with the same bytes.
bool same_frames(const std::string& a, const std::string& b) {
    std::vector<std::string> names = list_directory(a + "/merged");
    if (names != list_directory(b + "/merged")) return false;
    for (const std::string& name : names)
        if (read_file_bytes(a + "/merged/" + name) != read_file_bytes(b + "/merged/" + name))
            return false;
    return true;
}

double best(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double worst(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

constexpr uint32_t directory_files = 5000;
constexpr uint32_t missing_part_chips = 2000;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Returns false when the memo does not make the run faster than the lookups
// it saves.
bool missing_part_case() {
    scoped_temp_dir dir;
    for (uint32_t i = 0; i < directory_files; ++i)
        write_file_bytes("file" + std::to_string(i) + ".png", bytes(1, 0));
    std::vector<spm_chip> chips(missing_part_chips, make_chip(0, 0, 0, 0, 0, 1, 1));
    spm_description description =
        make_description("m.png", {"missing.png"}, {make_frame(1, 1, chips)});
    write_file_bytes("chips.assets", build_description(description));

    // One "can't find part" line per chip: kept off the terminal.
    int saved_stderr = dup(2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    close(null_fd);
    std::string program = "partweld", input = "chips.assets";
    char* args[] = {program.data(), input.data(), nullptr};
    auto start = clock_type::now();
    int status = run_partweld(2, args);
    double run_seconds = seconds_since(start);
    std::fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);

    start = clock_type::now();
    int found = 0;
    for (uint32_t i = 0; i < missing_part_chips; ++i)
        found += platform::can_open_read(find_image_file("missing.png", nullptr, nullptr));
    double lookup_seconds = seconds_since(start);

    std::printf("\nmissing part: %u chips naming it, %u files in the directory\n",
                missing_part_chips, directory_files);
    std::printf("run time:           %.3f s (status %d)\n", run_seconds, status);
    std::printf("%u lookups:       %.3f s (%d found), %.0fx the run\n", missing_part_chips,
                lookup_seconds, found, lookup_seconds / run_seconds);
    return status == 0 && found == 0 && run_seconds < lookup_seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--inputs") {
        uint32_t frames = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 2000;
        if (frames == 0 || !std::filesystem::create_directory(argv[2])) {
            std::fprintf(stderr, "usage: %s --inputs NEW_DIR [frames]\n", argv[0]);
            return 2;
        }
        std::filesystem::current_path(argv[2]);
        std::mt19937 rng(42);
        write_parts(rng);
        write_resource(rng, frames);
        return 0;
    }
    uint32_t frames = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 2000;
    uint32_t rounds = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 5;
    if (frames == 0 || rounds == 0) {
        std::fprintf(stderr, "usage: %s [frames [rounds]]\n", argv[0]);
        return 2;
    }
    scoped_temp_dir dir;
    {
        std::mt19937 rng(42);
        write_parts(rng);
        write_resource(rng, frames);
    }

    double decoded_mib = double(part_count) * part_side * part_side * 4 / (1 << 20);
    // The canvas grows by up to 16 pixels on each side.
    double canvas_mib = double(frame_side + 32) * (frame_side + 32) * 4 / (1 << 20);
    double budget_mib = decoded_mib + 2 * canvas_mib + 32;
    std::printf("partweld assembly: %u frames x %u chips over %u RGBA parts of %ux%u, %u rounds\n",
                frames, chips_per_frame, part_count, part_side, part_side, rounds);

    std::printf("worker threads of \"now\": %u\n", default_worker_count(finishing_load::heavy));

    // The first run before keeps its frames as the yardstick for the first
    // run of each other path; every other run's directory goes once the run
    // is done. The order within a round rotates, so that no path always
    // runs first.
    const std::string reference = "reference";
    std::vector<double> figures[3];
    bool ok = true, identical = true;
    bool compared[3] = {false, false, true};
    for (uint32_t round = 0; round < rounds && ok; ++round) {
        for (int turn = 0; turn < 3 && ok; ++turn) {
            // Round 0 runs "before" first, for the yardstick.
            const int index = (turn + 2 + round) % 3;
            const assembly_path path = paths[index];
            std::string run_dir =
                round == 0 && path == assembly_path::before ? reference : "run";
            run_figures r = run_once(run_dir, path, frames);
            if (!r.ok) {
                ok = false;
                break;
            }
            bool decodes_once = r.decodes == int(part_count);
            bool memory_met = r.peak_mib <= budget_mib;
            std::printf("%-12s %5.0f frames/s (%5.0f per CPU second)  PNG %4.1f%% of the run  %d PNG decodes (%s)  "
                        "peak %.1f MiB of %.1f (%s)\n",
                        label_of(path), r.frames_per_second, r.frames_per_cpu_second,
                        100 * r.png_share, r.decodes, decodes_once ? "each once" : "NOT once each",
                        r.peak_mib, budget_mib, memory_met ? "met" : "NOT MET");
            ok = decodes_once && memory_met;
            figures[index].push_back(r.frames_per_second);
            if (!compared[index]) {
                identical = identical && same_frames(reference, run_dir);
                compared[index] = true;
            }
            if (run_dir != reference) std::filesystem::remove_all(run_dir);
        }
    }
    std::filesystem::remove_all(reference);
    if (!ok) return 1;
    std::printf("frames written:   %u per run, %s on every path\n", frames,
                identical ? "byte for byte the same" : "DIFFERENT");
    const std::vector<double>& before = figures[2];
    for (int index = 0; index < 3; ++index) {
        const std::vector<double>& v = figures[index];
        std::printf("%-12s %.0f-%.0f frames/s, median %.0f", label_of(paths[index]), worst(v),
                    best(v), median(v));
        if (index != 2)
            std::printf("; %.2fx before best against best, %.2fx median against median",
                        best(v) / best(before), median(v) / median(before));
        std::printf("\n");
    }
    // The same frames as PNG: the encoding is done on the workers too, at a
    // cost that keeps --png near the BMP runs.
    std::vector<double> png_figures;
    for (uint32_t round = 0; round < rounds; ++round) {
        run_figures r = run_once("run", assembly_path::now, frames, true);
        std::filesystem::remove_all("run");
        if (!r.ok) return 1;
        png_figures.push_back(r.frames_per_second);
    }
    const double png_time_ratio = median(figures[0]) / median(png_figures);
    std::printf("%-12s %.0f-%.0f frames/s, median %.0f; %.2f times the BMP run's time "
                "(medians; target <= 2): %s\n",
                "now --png:", worst(png_figures), best(png_figures), median(png_figures),
                png_time_ratio, png_time_ratio <= 2.0 ? "met" : "NOT MET");
    bool missing_met = missing_part_case();
    return identical && missing_met ? 0 : 1;
}
