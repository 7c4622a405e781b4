// A disk that fills during a run gives the files, messages and status of a
// run on one thread, however many workers write ahead of their turn. Each
// run gets a small file system of its own (a tmpfs mounted in a mount
// namespace of a child process), so that it really fills.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "deltaweld/deltaweld_run.h"
#include "packjoin/packjoin_run.h"
#include "packsplit/packsplit_run.h"
#include "partweld/partweld_run.h"
#include "support/archive_builder.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

#ifndef _WIN32

// What a run left: its status and messages, and every file with its size.
std::string describe(const run_result& r) {
    std::string text = "status " + std::to_string(r.status) + "\n" + r.err + "files:\n";
    std::vector<std::string> names = list_directory(".");
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        text += name + " " + std::to_string(read_file_bytes(name).size()) + "\n";
    return text;
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Runs body in a child process whose current directory is a fresh file
// system of the given size; what body returns, or "skip: WHY" when this
// system lets the process make no file system of its own.
std::string on_small_file_system(const std::string& size, const std::function<std::string()>& body) {
    scoped_temp_dir holder;
    if (!make_directory("fs")) return "skip: no directory for the file system";
    const std::string mount_point = holder.path() + "/fs";
    const std::string report = holder.path() + "/report.txt";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::string result;
        if (unshare(CLONE_NEWNS) != 0) {
            // Not root: a user namespace of its own lets it mount.
            const uid_t uid = getuid();
            const gid_t gid = getgid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                !write_text("/proc/self/setgroups", "deny") ||
                !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                result = "skip: no mount namespace of its own";
        }
        if (result.empty() && (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                               mount("tmpfs", mount_point.c_str(), "tmpfs", 0,
                                     ("size=" + size).c_str()) != 0 ||
                               chdir(mount_point.c_str()) != 0))
            result = "skip: no tmpfs could be mounted";
        if (result.empty()) result = body();
        if (chdir("/") != 0 || !write_text(report, result)) _exit(1);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return read_file_text(report);
}

bytes counted_bytes(size_t n, uint32_t seed) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131 + seed * 7) >> 3);
    return b;
}

// Entries of many sizes, some of them raw pictures, about three times what
// the file system holds: later small entries still fit where large ones
// do not.
bytes archive_larger_than_the_disk() {
    archive_builder a;
    uint32_t state = 12345;
    for (int i = 0; i < 80; ++i) {
        state = state * 1103515245u + 12345u;
        const size_t size = 2000 + (state >> 8) % 400000;
        const std::string name = "e" + std::to_string(100 + i);
        if (i % 7 == 3) {
            const uint32_t side = 64 + (state >> 20) % 128;
            const bytes picture = raw_picture(side, side, counted_bytes(size_t(side) * side * 4, i));
            a.entry(name, framed_block(2, uint32_t(picture.size()), picture));
        } else {
            a.entry(name, framed_block(2, uint32_t(size), counted_bytes(size, i)));
        }
    }
    return a.build();
}

unsigned workers_for_run = 0;

// Runs the tool (run, which describes what it left) on a small file system of
// its own with 0, 1, 2 and 8 workers: the disk fills after first_written is
// written, and every run leaves what the one-thread run leaves.
void expect_one_thread_result(const std::function<std::string()>& run,
                              const std::string& first_written) {
    std::string one_thread;
    for (unsigned workers : {0u, 1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        workers_for_run = workers;
        const std::string got = on_small_file_system("6m", run);
        if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got;
        if (workers == 0) {
            one_thread = got;
            // The disk did fill, and something was written before.
            EXPECT_NE(std::string::npos, got.find("(No space left on device)")) << got;
            EXPECT_NE(std::string::npos, got.find(first_written)) << got;
        }
        EXPECT_EQ(one_thread, got);
    }
}

int packsplit_with_workers(int argc, char** argv) {
    return run_packsplit_with_workers(argc, argv, workers_for_run);
}

TEST(FullDisk, PacksplitGivesTheOneThreadResultWithAnyNumberOfWorkers) {
    scoped_temp_dir dir;
    write_file_bytes("in.dat", archive_larger_than_the_disk());
    const std::string archive = dir.path() + "/in.dat";
    expect_one_thread_result(
        [&] { return describe(run_in_process(packsplit_with_workers, {"packsplit", archive})); },
        "e100 ");
}

int partweld_with_workers(int argc, char** argv) {
    return run_partweld_with_workers(argc, argv, workers_for_run);
}

TEST(FullDisk, PartweldGivesTheOneThreadResultWithAnyNumberOfWorkers) {
    scoped_temp_dir dir;
    // Opaque frames of many sizes from one part, about twice what the file
    // system holds; a frame that cannot be written ends the run.
    write_test_png_rgba("part.png", 300, 300, bytes(size_t(300) * 300 * 4, 255));
    std::vector<spm_frame> frames;
    uint32_t state = 777;
    for (int i = 0; i < 60; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t side = 40 + (state >> 8) % 260;
        frames.push_back(make_frame(side, side, {make_chip(0, 0, 0, 0, 0, side, side)}));
    }
    write_file_bytes("res.assets", build_description(make_description("s.png", {"part.png"}, frames)));
    const std::string resource = dir.path() + "/res.assets";
    const std::string part = dir.path() + "/part.png";
    expect_one_thread_result(
        [&] {
            // The part is found here, through a link to the real one.
            if (symlink(part.c_str(), "part.png") != 0) return std::string("child failed");
            run_result r = run_in_process(partweld_with_workers, {"partweld", resource});
            std::string text = "status " + std::to_string(r.status) + "\n" + r.err + "frames:\n";
            for (const std::string& name : list_directory("merged"))
                text += name + " " + std::to_string(read_file_bytes("merged/" + name).size()) + "\n";
            return text;
        },
        "s+000.bmp ");
}

int deltaweld_with_workers(int argc, char** argv) {
    return run_deltaweld_with_workers(argc, argv, workers_for_run);
}

// deltaweld reads lines ahead and writes their results ahead on workers:
// results of many sizes, about twice what the file system holds, and a
// result that cannot be written ends the run where the one-thread run ends.
TEST(FullDisk, DeltaweldGivesTheOneThreadResultWithAnyNumberOfWorkers) {
    scoped_temp_dir dir;
    const uint32_t sides[] = {430, 380, 330, 280, 60, 20};
    for (int b = 0; b < 6; ++b)
        write_test_png_rgb("base" + std::to_string(b) + ".png", sides[b], sides[b],
                           bytes(size_t(sides[b]) * sides[b] * 3, uint8_t(40 + b)));
    bytes delta(16 * 16 * 4, 200);
    write_test_png_rgba("delta.png", 16, 16, delta);
    std::string list;
    std::vector<std::string> links;
    for (int i = 0; i < 60; ++i) {
        // Large results of several sizes, and small ones: one that no
        // longer fits while later ones are written ahead beside it.
        const std::string base = "base" + std::to_string((i * 5) % 6) + ".png";
        const std::string name = "d" + std::to_string(100 + i) + ".png";
        links.push_back(name);
        list += base + "," + name + "," + std::to_string(i % 5) + ",1\n";
    }
    write_file_text("visual.txt", list);
    const std::string root = dir.path();
    expect_one_thread_result(
        [&] {
            // The pictures are found here, through links to the real ones.
            for (const char* base :
                 {"base0.png", "base1.png", "base2.png", "base3.png", "base4.png", "base5.png"})
                if (symlink((root + "/" + base).c_str(), base) != 0)
                    return std::string("child failed");
            for (const std::string& name : links)
                if (symlink((root + "/delta.png").c_str(), name.c_str()) != 0)
                    return std::string("child failed");
            run_result r = run_in_process(deltaweld_with_workers, {"deltaweld", root + "/visual.txt"});
            return describe(r);
        },
        "d100.bmp ");
}

int packjoin_with_workers(int argc, char** argv) {
    return run_packjoin_with_workers(argc, argv, workers_for_run);
}

// packjoin copies the archive on a thread of its own while workers read its
// entries: a disk that fills during that copy, or while a replacement is
// appended after it, leaves no output and says why, as on one thread.
TEST(FullDisk, PackjoinGivesTheOneThreadResultWithAnyNumberOfWorkers) {
    const struct {
        const char* what;
        bytes archive;
        size_t edit_size;
    } cases[] = {
        {"the copy fills the disk", archive_larger_than_the_disk(), 1000},
        {"a replacement fills the disk",
         archive_builder().entry("e100", framed_block(0, 3, bytes{0x61, 0x62, 0x63})).build(),
         size_t(7) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_file_bytes("in.dat", c.archive);
        make_directory("edited");
        write_file_bytes("edited/e100", counted_bytes(c.edit_size, 5));
        const std::string root = dir.path();
        expect_one_thread_result(
            [&] {
                return describe(run_in_process(
                    packjoin_with_workers,
                    {"packjoin", "-v", root + "/in.dat", root + "/edited", "out.dat"}));
            },
            "replaces entry e100\n");
    }
}

#else

TEST(FullDisk, PacksplitGivesTheOneThreadResultWithAnyNumberOfWorkers) {
    GTEST_SKIP() << "Windows has no file system a test can make small";
}

#endif

}  // namespace
