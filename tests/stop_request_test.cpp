// A run asked to stop (Ctrl-C, SIGTERM, SIGHUP) while it writes leaves no
// temporary file behind, keeps what it has put in place whole, and ends as
// the signal ends a process.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

#ifndef _WIN32

// rfind with position 0 can match only at the start of the name, so this is a prefix test.
bool is_temporary(const std::string& name) { return name.rfind(".partsuite-", 0) == 0; }

// Every temporary file below dir (one level of subdirectories is enough for
// the tools' outputs).
std::vector<std::string> temporaries_below(const std::string& dir) {
    // Paths start with dir, so the result for "." reads "./.partsuite-..." and, for a
    // subdirectory, "./merged/.partsuite-...".
    std::vector<std::string> found;
    for (const std::string& name : list_directory(dir)) {
        const std::string path = dir + "/" + name;
        if (is_temporary(name)) found.push_back(path);
        if (is_directory(path))
            for (const std::string& inner : list_directory(path))
                if (is_temporary(inner)) found.push_back(path + "/" + inner);
    }
    return found;
}

// Starts the tool in the current directory, waits until it is writing an
// output (a temporary file shows), then sends it the signal. The child's
// wait status.
int stop_while_writing(const std::string& tool, const std::vector<std::string>& args, int signal) {
    // The child inherits the current directory, which the caller has already made a scratch
    // directory, so relative arguments and outputs land there.
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        std::string program = tool_path(tool);
        argv.push_back(&program[0]);
        // execv wants writable, null-terminated character arrays. The copies are complete before
        // any address is taken, because growing the vector afterwards could move the strings and
        // leave argv dangling.
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream flushing that
        // belong to the test process this child was forked from.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Looked at before waitpid, so that the signal goes out as soon as a temporary file shows.
        // The child has not been waited for yet, so pid still refers to it even if it has just
        // ended; waitpid would then report a normal exit and the caller's check would fail.
        if (!temporaries_below(".").empty()) {
            kill(pid, signal);
            waitpid(pid, &status, 0);
            return status;
        }
        // With WNOHANG this returns 0 while the tool runs. Getting pid back means it finished
        // before any temporary file was noticed, so the run proves nothing about signals and
        // counts as a failure. ADD_FAILURE is used because ASSERT macros need a function returning
        // void.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << tool << " ended before it was seen writing";
            return status;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // SIGKILL cannot be caught, so the blocking waitpid behind it does return and no child
    // outlives the test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << tool << " was not seen writing within a minute";
    return status;
}

// An archive of large stored entries, sparse on disk: each takes a while to
// copy, and several are written at once.
void write_large_archive(uint32_t entries, uint32_t entry_bytes) {
    archive_builder a;
    // Entries lie back to back: entry i starts at i * entry_bytes within the data area. The
    // product is widened to 64 bits before multiplying. Names run from e100, which keeps them all
    // the same length.
    for (uint32_t i = 0; i < entries; ++i)
        a.record("e" + std::to_string(100 + i), uint64_t(i) * entry_bytes, entry_bytes);
    const bytes toc = a.toc();
    // The table's size as a little-endian word whose top byte is fixed at 0, so it must stay below
    // 16 MiB. Forty entries give 36 + 14 + 40 * 35 = 1450 bytes, stored as AA 05 00 00.
    bytes head{uint8_t(toc.size()), uint8_t(toc.size() >> 8), uint8_t(toc.size() >> 16), 0};
    head.insert(head.end(), toc.begin(), toc.end());
    std::vector<file_piece> pieces{{0, head}};
    const bytes unity(reinterpret_cast<const uint8_t*>("UnityRaw"),
                      reinterpret_cast<const uint8_t*>("UnityRaw") + 8);
    // Only the first eight bytes of each entry are written; the rest is left as a hole. Offsets
    // here count from the start of the file, hence the added head.size().
    for (uint32_t i = 0; i < entries; ++i) pieces.push_back({head.size() + uint64_t(i) * entry_bytes, unity});
    ASSERT_TRUE(make_sparse_file("in.dat", head.size() + uint64_t(entries) * entry_bytes, pieces));
}

// A square 32-bit BMP of the given side, every pixel row present.
bool whole_bmp(const std::string& path, uint32_t side) {
    // A missing or too short file comes back without valid set, so it fails here rather than being
    // read.
    const bmp_file_view b = view_bmp_file(path);
    return b.valid && b.width == side && b.height == side && b.bits == 32 &&
           b.file.size() >= b.pixel_offset + size_t(b.stride) * side;
}

// 25,165,824 bytes; forty of them make an archive of 960 MiB in apparent size.
constexpr uint32_t entry_bytes = 24u << 20;

struct stopped_tool {
    const char* tool;
    std::function<void()> set_up;
    std::vector<std::string> args;
    // Runs after the tool has died, still inside the scratch directory. It must accept any number
    // of finished outputs, because the signal can arrive at any point.
    std::function<void()> check_outputs;  // what was put in place is whole
};

TEST(StopRequests, EveryToolLeavesNoTemporaryFileAndEndsByTheSignal) {
    const stopped_tool tools[] = {
        {"packsplit", [] { write_large_archive(40, entry_bytes); }, {"in.dat"},
         [] {
             // Everything except the input is an output, and each one must have its full size: a
             // shorter file would mean that a partial copy had been given its final name.
             for (const std::string& name : list_directory(".")) {
                 if (name != "in.dat") {
                     EXPECT_EQ(entry_bytes, read_file_bytes(name).size()) << name;
                 }
             }
         }},
        {"partweld",
         [] {
             // One opaque part serves all 60 frames, so the input is small while the tool has many
             // 1024 by 1024 pictures to write.
             write_test_png_rgba("part.png", 1024, 1024, bytes(size_t(1024) * 1024 * 4, 255));
             std::vector<spm_frame> frames;
             for (int i = 0; i < 60; ++i)
                 frames.push_back(make_frame(1024, 1024, {make_chip(0, 0, 0, 0, 0, 1024, 1024)}));
             write_file_bytes("res.assets", build_description(make_description("s.png", {"part.png"}, frames)));
         },
         {"res.assets"},
         [] {
             for (const std::string& name : list_directory("merged"))
                 EXPECT_TRUE(whole_bmp("merged/" + name, 1024)) << name;
             EXPECT_TRUE(file_exists("part.png"));  // nothing moved
         }},
        {"deltaweld",
         [] {
             write_test_png_rgba("base.png", 2048, 2048, bytes(size_t(2048) * 2048 * 4, 90));
             std::string list;
             for (int i = 0; i < 40; ++i) {
                 const std::string delta = "d" + std::to_string(100 + i) + ".png";
                 // The deltas are single pixels, but each is paired with the 2048 by 2048 base, so
                 // every line of the list asks for a full-size picture.
                 write_test_png_rgba(delta, 1, 1, {1, 2, 3, 255});
                 list += "base.png," + delta + ",0,0\n";
             }
             write_file_text("visual.txt", list);
         },
         {"visual.txt"},
         [] {
             for (const std::string& name : list_directory(".")) {
                 // Picks eight-character names such as d100.bmp; d100.png and base.png have the
                 // same length but another ending.
                 if (name.size() == 8 && name.compare(4, 4, ".bmp") == 0) {
                     EXPECT_TRUE(whole_bmp(name, 2048)) << name;
                 }
             }
         }},
    };
    for (const stopped_tool& t : tools) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(t.tool) + " " + strsignal(signal));
            // A new directory for each tool and signal, so that no output of an earlier run is
            // taken for one of this run.
            scoped_temp_dir dir;
            t.set_up();
            const int status = stop_while_writing(t.tool, t.args, signal);
            // The tool has to die of the signal itself. Catching it and exiting with a code, even
            // 128 plus the signal number, does not satisfy WIFSIGNALED.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            EXPECT_EQ(std::vector<std::string>{}, temporaries_below("."));
            t.check_outputs();
        }
    }
}

#else

// Keeps the test's name in the Windows run, where it is listed as skipped instead of vanishing.
TEST(StopRequests, EveryToolLeavesNoTemporaryFileAndEndsByTheSignal) {
    GTEST_SKIP() << "Wine cannot send a console Ctrl-C to a program the tests start";
}

#endif

}  // namespace
