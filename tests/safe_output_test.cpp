// Outputs that never lose a user's file: whole or not at all, never over the
// run's own input, never through a link or into a FIFO; opens that never
// wait. Each behaviour is checked on the output layer and on every tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "common/output_file.h"
#include "deltaweld/deltaweld_run.h"
#include "packsplit/packsplit_run.h"
#include "partweld/partweld_run.h"
#include "support/archive_builder.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

using names = std::vector<std::string>;

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Writes a file through the output layer; the status of the commit.
output_status put(const std::string& target, const std::string& content) {
    // The object lives until put returns, so a directory listing taken by the caller shows what is
    // left after both the commit and the destructor.
    output_file out(sys_path::as_given(target));
    out.write(content.data(), content.size());
    return out.commit();
}

void write_opaque_png(const std::string& path, uint32_t width, uint32_t height) {
    // The cast makes the product a size_t from the start, so large sizes do not wrap in 32 bits.
    // Four bytes go to a pixel: 2 x 2 gives 16, 64 x 64 gives 16384.
    write_test_png_rgba(path, width, height, std::vector<uint8_t>(size_t(width) * height * 4, 200));
}

// A 2 x 2 24-bit BMP picture.
void write_small_bmp(const std::string& path, uint8_t value) {
    // BMP rows are padded to a multiple of 4 bytes: 2 pixels of 3 bytes make 6, padded to 8, and
    // two rows make the 16 bytes here.
    std::vector<uint8_t> pixels(16, value);
    write_bmp(sys_path::as_given(path), pixels.data(), uint32_t(pixels.size()), 2, 2, 3, 0, nullptr, 0);
}

// Describes a sheet whose frames are all alike, each one 2 x 2 chip cut from the single part. The
// frames come out as merged/<sheet>+000.bmp, +001.bmp and so on, so "s.png" with two frames gives
// s+000.bmp and s+001.bmp.
bytes one_frame_resource(const std::string& sheet, const std::string& part, uint32_t frames = 1) {
    std::vector<spm_frame> all;
    for (uint32_t i = 0; i < frames; ++i)
        all.push_back(make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)}));
    return build_description(make_description(sheet, {part}, all));
}

// Each tool with the inputs to write one file, and its run. A run maps or
// holds its input for the process's life on Windows, so the inputs are
// written once.
struct one_output_run {
    // Names the tool in the trace of a failed check.
    const char* tool;
    // Relative to the working directory. A test may put a file of its own here before the run, to
    // see what becomes of it.
    std::string output;
    // Call once, inside the temporary directory and before the first run.
    std::function<void()> set_up;
    // May be called again after a refused or a successful run; it must put back whatever input the
    // earlier run moved away.
    std::function<run_result()> run;
};

// Builds the table only: no file is touched until set_up is called, so the caller can enter a
// fresh temporary directory for each tool first.
std::vector<one_output_run> one_output_per_tool() {
    return {
        {"packsplit", "out.txt",
         [] {
             // The second argument of framed_block is the length of the text, 3 for "new"; keep
             // the two in step when changing the content.
             archive_builder a;
             a.entry("out.txt", framed_block(0, 3, text_bytes("new")));
             write_file_bytes("in.dat", a.build());
         },
         [] { return run_in_process(run_packsplit, {"packsplit", "in.dat"}); }},
        {"partweld", "merged/s+000.bmp",
         [] {
             // The sheet's name and the frame's number make the output's name: "s.png" and frame 0
             // give merged/s+000.bmp.
             write_opaque_png("p.png", 2, 2);
             write_file_bytes("res.assets", one_frame_resource("s.png", "p.png"));
         },
         [] {
             // The part moves to used/ after a run: back for the next.
             if (file_exists("used/p.png")) rename_path("used/p.png", "p.png");
             return run_in_process(run_partweld, {"partweld", "res.assets"});
         }},
        {"deltaweld", "face.bmp",
         [] {
             // A list line holds the base, the delta and the delta's position. The output takes
             // the delta's name with the extension bmp, so face.png gives face.bmp. The delta is
             // smaller than the base and fits at 0,0.
             write_opaque_png("base.png", 2, 2);
             write_opaque_png("face.png", 1, 1);
             write_file_text("visual.txt", "base.png,face.png,0,0\n");
         },
         [] { return run_in_process(run_deltaweld, {"deltaweld", "visual.txt"}); }},
    };
}

// Gives 0 for a file that cannot be examined, which no expected mode here equals, so a missing
// output fails the comparison.
unsigned permission_bits(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

// Both runs of a tool share one directory and one set of inputs, so the refused run must also
// leave the inputs usable for the second.
TEST(SafeOutputTools, ReadOnlyOutputsAreNotReplacedAndOthersKeepTheirPermissions) {
    for (const one_output_run& t : one_output_per_tool()) {
        SCOPED_TRACE(t.tool);
        scoped_temp_dir dir;
        // partweld's output lies in this folder, and the user's file is put there before the tool
        // has had a chance to run. The other tools do not need it.
        ASSERT_TRUE(make_directory("merged"));
        t.set_up();
        write_file_text(t.output, "the user's");
        // On POSIX a rename over a file asks for write permission on the directory, not on the
        // file, so a read-only target is not protected by the rename itself. The refusal must come
        // from looking at the target's own mode.
        ASSERT_EQ(0, chmod(t.output.c_str(), 0444));
        run_result refused = t.run();
        EXPECT_EQ(-1, refused.status);
        EXPECT_EQ("Could not open " + t.output + " (Permission denied)\n", refused.err);
        EXPECT_EQ("the user's", read_file_text(t.output));

        // 0600 differs from what a new file gets under the common umask of 022, which is 0644, so
        // an output that merely took the default mode would be noticed.
        ASSERT_EQ(0, chmod(t.output.c_str(), 0600));
        run_result replaced = t.run();
        EXPECT_EQ(0, replaced.status) << replaced.err;
        // The new content differs from tool to tool, so it is enough that the user's text is gone.
        EXPECT_NE("the user's", read_file_text(t.output));
        // chmod on Windows controls only whether a file is writable, so the full set of bits can
        // be compared on POSIX alone.
        if (posix_system) {
            EXPECT_EQ(0600u, permission_bits(t.output));
        }
    }
}

// --- The output layer -------------------------------------------------------

TEST(OutputFile, ReplacesTheTargetOnlyWhenWholeAndLeavesNothingBehind) {
    SKIP_UNLESS_POSIX("file-size limit (ulimit -f) to make a write fail");
    scoped_temp_dir dir;
    write_file_text("out.txt", "old");
    {
        // The captured message must fit under the limit too.
        scoped_file_size_limit limit(200);
        // Captured standard error goes to a file, which the limit covers as well. The message
        // takes 41 bytes and fits in 200; the 500 bytes of content do not.
        testing::internal::CaptureStderr();
        EXPECT_EQ(output_status::failed, put("out.txt", std::string(500, 'n')));
        EXPECT_EQ("Could not write out.txt (File too large)\n",
                  testing::internal::GetCapturedStderr());
    }
    // Checked after the block has ended and lifted the limit.
    EXPECT_EQ("old", read_file_text("out.txt"));
    // The exact listing also rules out a partial file left under some temporary name.
    EXPECT_EQ(names{"out.txt"}, list_directory("."));

    // The same target must still be replaceable after a failed attempt.
    EXPECT_EQ(output_status::written, put("out.txt", std::string(50, 'n')));
    EXPECT_EQ(std::string(50, 'n'), read_file_text("out.txt"));
    EXPECT_EQ(names{"out.txt"}, list_directory("."));
}

// The expected size only sets room aside: the file holds what was written,
// whether the expectation was right, too large or too small, and an
// output opened ahead holds it too once committed.
TEST(OutputFile, ExpectedSizeNeverChangesWhatTheFileHolds) {
    scoped_temp_dir dir;
    const std::string content(300000, 'x');
    // Each value would show a different mistake: 5000000 would leave a tail if the reserved room
    // counted as content, and 1000 would cut the file short if the expectation were taken as a
    // limit. 0 stands for no useful expectation, 300000 is exact for out.bin.
    for (uint64_t expected : {uint64_t(0), uint64_t(300000), uint64_t(5000000), uint64_t(1000)}) {
        SCOPED_TRACE(expected);
        {
            // From the second round on, this replaces the out.bin of the round before.
            output_file out("out.bin");
            out.expect_size(expected);
            out.write(content.data(), content.size());
            EXPECT_EQ(output_status::written, out.commit());
        }
        EXPECT_EQ(content, read_file_text("out.bin"));
        std::unique_ptr<output_file> ahead = output_file::open_ahead("ahead.bin");
        // Stops the test here on null, since the pointer is used right below.
        ASSERT_TRUE(ahead != nullptr);
        ahead->expect_size(expected);
        // Only 1234 bytes go in, so for this file 300000 is an expectation that is too large and
        // 1000 is still too small.
        ahead->write(content.data(), 1234);
        EXPECT_EQ(output_status::written, ahead->commit());
        EXPECT_EQ(content.substr(0, 1234), read_file_text("ahead.bin"));
        // ahead is still alive here: the commit itself, not the destructor, must have put the file
        // under its final name and left no other.
        EXPECT_EQ((names{"ahead.bin", "out.bin"}), list_directory("."));
    }
}

// Bytes written after close_written would be missing from the file: it is
// then not committed at all.
TEST(OutputFile, WritingAfterCloseWrittenFailsTheCommit) {
    scoped_temp_dir dir;
    write_file_text("out.txt", "old");
    {
        output_file out("out.txt");
        out.write("new", 3);
        out.close_written();
        // This call reports nothing by itself; the loss has to be remembered until the commit.
        out.write("er", 2);
        testing::internal::CaptureStderr();
        EXPECT_EQ(output_status::failed, out.commit());
        // Only the start is compared, which leaves the reason in parentheses open.
        EXPECT_NE(std::string::npos,
                  testing::internal::GetCapturedStderr().find("Could not write out.txt ("));
    }
    // Neither "new" nor "newer" may have arrived: a file known to be incomplete must not replace
    // the old one.
    EXPECT_EQ("old", read_file_text("out.txt"));
    EXPECT_EQ(names{"out.txt"}, list_directory("."));
}

// Writing over earlier bytes changes only those; writing on appends after
// the end. Bytes over what was never written would leave a hole or a wrong
// length: the commit fails, the old file stays.
TEST(OutputFile, WriteOverChangesEarlierBytesAndAppendingGoesOn) {
    scoped_temp_dir dir;
    {
        output_file out("out.txt");
        // Twelve bytes: the question marks stand at 7 to 10, and "body" then takes 12 to 15, so
        // the end is at 16.
        out.write("header:????;", 12);
        out.write("body", 4);
        out.write_over(7, "1234", 4);
        out.write_over(0, "H", 1);
        // Zero bytes exactly at the end reach past nothing and must not count as a failure.
        out.write_over(16, "", 0);
        // Lands at 16, the end of the file, and not at 1, where the last write_over stopped. The
        // result is 20 bytes long.
        out.write(" end", 4);
        EXPECT_EQ(output_status::written, out.commit());
    }
    EXPECT_EQ("Header:1234;body end", read_file_text("out.txt"));
    // Five bytes are written below. Three bytes at 3 start inside them but end at 8; at 5 they
    // start right at the end; at 2^40 they are far beyond it. Even the partly valid case must fail
    // as a whole.
    for (uint64_t position : {uint64_t(3), uint64_t(5), uint64_t(1) << 40}) {
        SCOPED_TRACE(position);
        output_file out("out.txt");
        out.write("abcde", 5);
        out.write_over(position, "xyz", 3);
        // The failure shows at once, before any commit, so a caller can stop early.
        EXPECT_TRUE(out.failed());
        testing::internal::CaptureStderr();
        EXPECT_EQ(output_status::failed, out.commit());
        EXPECT_NE(std::string::npos,
                  testing::internal::GetCapturedStderr().find("Could not write out.txt ("));
        EXPECT_EQ("Header:1234;body end", read_file_text("out.txt"));
    }
    EXPECT_EQ(names{"out.txt"}, list_directory("."));
}

TEST(OutputFile, ReplacesLinksAndFifosInsteadOfWritingThroughThem) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs, and symbolic links need privileges";
#else
    scoped_temp_dir dir;
    write_file_text("precious", "user's file");
    ASSERT_EQ(0, symlink("precious", "link.txt"));
    // Each write to /dev/full fails with "no space left", so an output that followed this link
    // could not be reported as written.
    ASSERT_EQ(0, symlink("/dev/full", "full.txt"));
    ASSERT_EQ(0, mkfifo("fifo.txt", 0666));  // writing into it would wait for a reader
    for (const char* target : {"link.txt", "full.txt", "fifo.txt"}) {
        SCOPED_TRACE(target);
        // Each file receives its own name as content, so a mix-up between targets would show.
        EXPECT_EQ(output_status::written, put(target, target));
        struct stat st;
        // lstat looks at the name itself; stat would follow a link and report a regular file even
        // if the link were still there.
        ASSERT_EQ(0, lstat(target, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(target, read_file_text(target));
    }
    EXPECT_EQ("user's file", read_file_text("precious"));
#endif
}

TEST(OutputFile, TargetThatCannotBeOpenedEndsTheRun) {
    scoped_temp_dir dir;
    ASSERT_TRUE(make_directory("folder"));
    // Common file systems limit a name to 255 bytes.
    const std::string too_long(300, 'n');
    const struct {
        std::string target;
        std::string message;
    } cases[] = {
        {"folder", "Could not open folder (Is a directory)\n"},
        {"folder/", "Could not open folder/ (Is a directory)\n"},
        {"", "Could not open  (No such file or directory)\n"},
        {"missing/out.txt", "Could not open missing/out.txt (No such file or directory)\n"},
#ifndef _WIN32  // Windows reports a name past its limit as not found
        {too_long, "Could not open " + too_long + " (File name too long)\n"},
#endif
    };
    for (const auto& c : cases) {
        // put does not return for these targets: the layer ends the run, and capture_fatal turns
        // that end into a status and the text on standard error. So there is no output_status to
        // check.
        run_result r = capture_fatal([&] { put(c.target, "x"); });
        EXPECT_EQ(-1, r.status) << c.target;
        EXPECT_EQ(c.message, r.err);
    }
    // No folder "missing" was created for the output, and no temporary file stayed behind.
    EXPECT_EQ(names{"folder"}, list_directory("."));
    EXPECT_TRUE(list_directory("folder").empty());
}

TEST(OutputFile, RunInputIsNeverReplacedUnderAnyOfItsNames) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no symbolic links without privileges";
#else
    scoped_temp_dir dir;
    write_file_text("input.dat", "input");
    // A hard link is a second name of equal rank for the same file, so comparing paths could not
    // recognise it; the file's identity has to be compared.
    ASSERT_EQ(0, link("input.dat", "hard.dat"));
    ASSERT_EQ(0, symlink("input.dat", "soft.dat"));
    {
        // The protection lasts as long as this object, until the end of the block.
        run_input mark("soft.dat");  // the file a link leads to is the input
        for (const char* target : {"input.dat", "hard.dat"}) {
            testing::internal::CaptureStderr();
            // A refusal is a status returned to the caller, unlike a target that cannot be opened,
            // so the tools can go on to their next output.
            EXPECT_EQ(output_status::refused, put(target, "output")) << target;
            EXPECT_EQ(std::string(target) + ": would replace the run's input, not written\n",
                      testing::internal::GetCapturedStderr());
        }
        EXPECT_EQ("input", read_file_text("input.dat"));
        // Replacing the link itself leaves the input whole.
        EXPECT_EQ(output_status::written, put("soft.dat", "output"));
        EXPECT_EQ("input", read_file_text("input.dat"));
    }
    // With the mark gone the same name is an ordinary target again.
    EXPECT_EQ(output_status::written, put("input.dat", "later run"));
    EXPECT_EQ((names{"hard.dat", "input.dat", "soft.dat"}), list_directory("."));
#endif
}

// --- packsplit --------------------------------------------------------------

TEST(SafeOutputPacksplit, EntryNamedLikeTheArchiveIsRefusedAndTheRunGoesOn) {
    scoped_temp_dir dir;
    archive_builder a;
    // The refused entry comes first, so the second file proves that the run went on.
    a.entry("in.dat", framed_block(0, 4, text_bytes("evil")))
        .entry("after.txt", framed_block(0, 4, text_bytes("kept")));
    const bytes archive = a.build();
    write_file_bytes("in.dat", archive);
    run_result r = run_in_process(run_packsplit, {"packsplit", "in.dat"});
    // packsplit reports the refusal in its final status although it finished; partweld and
    // deltaweld end with 0 in the same situation.
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("in.dat: would replace the run's input, not written\n", r.err);
    EXPECT_EQ(archive, read_file_bytes("in.dat"));
    EXPECT_EQ("kept", read_file_text("after.txt"));
    EXPECT_EQ((names{"after.txt", "in.dat"}), list_directory("."));
}

TEST(SafeOutputPacksplit, ArchiveMustBeARegularFileAndOutputsReplaceFifos) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    scoped_temp_dir dir;
    // Opening a FIFO to read normally waits for a writer, and there is none: a tool that did so
    // would hang here instead of failing.
    ASSERT_EQ(0, mkfifo("pipe.dat", 0666));
    run_result fifo_archive = run_in_process(run_packsplit, {"packsplit", "pipe.dat"});
    EXPECT_EQ(-1, fifo_archive.status);
    EXPECT_EQ("Could not open pipe.dat (Not a regular file)\n", fifo_archive.err);

    // The same kind of file in the other role: as an output it is replaced, not rejected.
    ASSERT_EQ(0, mkfifo("entry.txt", 0666));
    archive_builder a;
    a.entry("entry.txt", framed_block(0, 2, text_bytes("ok")));
    write_file_bytes("in.dat", a.build());
    run_result r = run_in_process(run_packsplit, {"packsplit", "in.dat"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("ok", read_file_text("entry.txt"));
#endif
}

// --- partweld ---------------------------------------------------------------

TEST(SafeOutputPartweld, FrameThatWouldReplaceTheResourceFileIsSkipped) {
    scoped_temp_dir dir;
    write_opaque_png("p.png", 2, 2);
    ASSERT_TRUE(make_directory("merged"));
    // The resource file stands where the description's first frame goes.
    const bytes resource = one_frame_resource("s.png", "p.png", 2);
    write_file_bytes("merged/s+000.bmp", resource);
    run_result r = run_in_process(run_partweld, {"partweld", "merged/s+000.bmp"});
    // A refused frame is only skipped, so the status stays 0.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("merged/s+000.bmp: would replace the run's input, not written\n", r.err);
    EXPECT_EQ(resource, read_file_bytes("merged/s+000.bmp"));
    EXPECT_TRUE(file_exists("merged/s+001.bmp"));
    EXPECT_TRUE(file_exists("used/p.png"));  // the second frame used it

    // A part whose only frame is refused went into no file: it stays.
    write_opaque_png("q.png", 2, 2);
    // With a single frame nothing else can use q.png, unlike p.png above, which the second frame
    // still needed.
    const bytes only_frame = one_frame_resource("t.png", "q.png");
    write_file_bytes("merged/t+000.bmp", only_frame);
    run_result refused = run_in_process(run_partweld, {"partweld", "merged/t+000.bmp"});
    EXPECT_EQ(0, refused.status);
    EXPECT_EQ("merged/t+000.bmp: would replace the run's input, not written\n", refused.err);
    EXPECT_EQ(only_frame, read_file_bytes("merged/t+000.bmp"));
    EXPECT_TRUE(file_exists("q.png"));
    EXPECT_FALSE(file_exists("used/q.png"));
}

TEST(SafeOutputPartweld, FailedFrameEndsTheRunWithNothingMoved) {
    SKIP_UNLESS_POSIX("file-size limit (ulimit -f) to make a write fail");
    scoped_temp_dir dir;
    // Even at 3 bytes a pixel, a 64 x 64 frame takes 12288 bytes, well past the 4096 allowed
    // during the run.
    write_opaque_png("p.png", 64, 64);
    ASSERT_TRUE(make_directory("merged"));
    write_file_text("merged/s+000.bmp", "old frame");
    write_file_bytes("res.assets", build_description(make_description(
                                       "s.png", {"p.png"},
                                       {make_frame(64, 64, {make_chip(0, 0, 0, 0, 0, 64, 64)})})));
    run_result r;
    {
        // The limit covers the run alone: the inputs are already written, and the checks come
        // after it is lifted.
        scoped_file_size_limit limit(4096);
        r = run_in_process(run_partweld, {"partweld", "res.assets"});
    }
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("Could not write merged/s+000.bmp (File too large)\n", r.err);
    EXPECT_EQ("old frame", read_file_text("merged/s+000.bmp"));
    EXPECT_EQ(names{"s+000.bmp"}, list_directory("merged"));
    // A part may move to used/ only once a frame made from it has been written; otherwise a failed
    // run would take away the input for the next try.
    EXPECT_TRUE(file_exists("p.png"));
    EXPECT_FALSE(file_exists("used"));
}

TEST(SafeOutputPartweld, FifosAreNeitherResourceFilesNorParts) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    scoped_temp_dir dir;
    ASSERT_EQ(0, mkfifo("res.fifo", 0666));
    run_result fifo_resource = run_in_process(run_partweld, {"partweld", "res.fifo"});
    EXPECT_EQ(-1, fifo_resource.status);
    EXPECT_EQ("Could not open res.fifo (Not a regular file)\n", fifo_resource.err);

    // "q.png" is only a FIFO; "p.bmp" exists, and a FIFO would win the
    // position-suffix search that its lookup makes first.
    ASSERT_EQ(0, mkfifo("q.png", 0666));
    write_small_bmp("p.bmp", 90);
    ASSERT_EQ(0, mkfifo("p.bmp+x1y1.png", 0666));
    // The first argument of make_chip picks the part by its index: frame 0 needs q.png, frame 1
    // needs p.bmp.
    std::vector<spm_frame> frames = {make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)}),
                                     make_frame(2, 2, {make_chip(1, 0, 0, 0, 0, 2, 2)})};
    write_file_bytes("res.assets",
                     build_description(make_description("s.png", {"q.png", "p.bmp"}, frames)));
    run_result r = run_in_process(run_partweld, {"partweld", "res.assets"});
    // A part that cannot be found costs its frame but does not end the run.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("merged/s+000.bmp: can't find part q.png\n", r.err);
    EXPECT_EQ(names{"s+001.bmp"}, list_directory("merged"));
    // The part that was really used is the one moved, so this also shows that the FIFO with the
    // position suffix was passed over.
    EXPECT_EQ(names{"p.bmp"}, list_directory("used"));
#endif
}

// --- deltaweld --------------------------------------------------------------

TEST(SafeOutputDeltaweld, OutputThatWouldReplaceTheListIsSkipped) {
    scoped_temp_dir dir;
    write_small_bmp("base.bmp", 10);
    write_small_bmp("d1.bmp", 20);
    write_test_png_rgba("v.png", 1, 1, {255, 255, 255, 255});
    write_test_png_rgba("d2.png", 1, 1, {255, 255, 255, 255});
    // The first line's output would be v.bmp, from v.png, and that is the list itself. The second
    // line gives d2.bmp and shows that the run went on.
    const std::string list = "base.bmp,v.png,0,0\nbase.bmp,d2.png,0,0\n";
    write_file_text("v.bmp", list);
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "v.bmp"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("v.bmp: would replace the run's input, not written\n", r.err);
    EXPECT_EQ(list, read_file_text("v.bmp"));
    EXPECT_TRUE(file_exists("d2.bmp"));
}

TEST(SafeOutputDeltaweld, FailedWriteEndsTheRunWithTheOldFileKept) {
    SKIP_UNLESS_POSIX("file-size limit (ulimit -f) to make a write fail");
    scoped_temp_dir dir;
    // A row of 64 pixels takes 192 bytes, already a multiple of 4, so no padding is needed. The
    // 12288 bytes exceed the limit set below.
    std::vector<uint8_t> pixels(size_t(64) * 64 * 3, 50);
    write_bmp("base.bmp", pixels.data(), uint32_t(pixels.size()), 64, 64, 3, 0, nullptr, 0);
    write_test_png_rgba("d.png", 1, 1, {255, 255, 255, 255});
    write_file_text("d.bmp", "old result");
    write_file_text("visual.txt", "base.bmp,d.png,0,0\n");
    run_result r;
    {
        scoped_file_size_limit limit(4096);
        r = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
    }
    // A failed write ends the run with -1, where a refused output is merely skipped.
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("Could not write d.bmp (File too large)\n", r.err);
    EXPECT_EQ("old result", read_file_text("d.bmp"));
    EXPECT_EQ((names{"base.bmp", "d.bmp", "d.png", "visual.txt"}), list_directory("."));
}

TEST(SafeOutputDeltaweld, FifoPicturesAreNotFoundAndTheListMayBeAPipe) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    scoped_temp_dir dir;
    write_small_bmp("base.bmp", 10);
    write_small_bmp("d.bmp", 20);
    ASSERT_EQ(0, mkfifo("fbase.bmp", 0666));
    ASSERT_EQ(0, mkfifo("fdelta.png", 0666));
    ASSERT_EQ(0, mkfifo("list.fifo", 0666));
    // The list arrives through a FIFO from another thread, as from a process.
    std::thread writer([] {
        // Opening a FIFO to write waits until someone opens it to read. The tool reads it in the
        // main thread, so doing both there would block for good.
        FILE* f = fopen("list.fifo", "w");
        if (f == nullptr) return;
        // The first line has a FIFO as base, the second as delta, and the third is good. There is
        // no d.png: since no message is expected for it, d.bmp has to serve under that name.
        fputs("fbase.bmp,d.png,0,0\nbase.bmp,fdelta.png,0,0\nbase.bmp,d.png,0,0\n", f);
        fclose(f);
    });
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "list.fifo"});
    // A thread must be joined before its object is destroyed, or the program is terminated; so no
    // check that could leave the test early may come before this.
    writer.join();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("fbase.bmp: base not found\nfdelta.png: delta not found\n", r.err);
    EXPECT_TRUE(file_exists("d.bmp"));
#endif
}

// --- Every tool under a file-size limit ---------------------------------------

TEST(SafeOutputTools, FileSizeLimitIsAWriteFailureNotASignal) {
    // Going past the limit raises SIGXFSZ, which kills a process by default. The real programs are
    // started here, as their own handling of the signal is what counts.
    SKIP_UNLESS_POSIX("file-size limit (ulimit -f) nor /bin/sh");
    scoped_temp_dir dir;
    // Each tool's output passes 1 KiB; the shell's limit of 1 block allows
    // 512 bytes (dash counts 512-byte blocks).
    archive_builder a;
    a.entry("big.txt", framed_block(2, 2000, bytes(2000, 'b')));
    write_file_bytes("in.dat", a.build());
    // At 3 bytes a pixel, 32 x 32 makes 3072 bytes, past the limit of 512.
    write_opaque_png("p.png", 32, 32);
    write_file_bytes("res.assets", build_description(make_description(
                                       "s.png", {"p.png"},
                                       {make_frame(32, 32, {make_chip(0, 0, 0, 0, 0, 32, 32)})})));
    std::vector<uint8_t> pixels(size_t(32) * 32 * 3, 50);
    write_bmp("base.bmp", pixels.data(), uint32_t(pixels.size()), 32, 32, 3, 0, nullptr, 0);
    write_test_png_rgba("d.png", 1, 1, {255, 255, 255, 255});
    write_file_text("visual.txt", "base.bmp,d.png,0,0\n");
    const struct {
        const char* tool;
        const char* input;
        const char* message;
    } cases[] = {
        {"packsplit", "in.dat", "Could not write big.txt (File too large)\n"},
        {"partweld", "res.assets", "Could not write merged/s+000.bmp (File too large)\n"},
        {"deltaweld", "visual.txt", "Could not write d.bmp (File too large)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // The arguments after the script become $0 and $1, so the paths need no quoting of their
        // own. exec puts the tool in the shell's place, and its exit status arrives unchanged.
        run_result r = run_program("/bin/sh", {"-c", "ulimit -f 1 && exec \"$0\" \"$1\"",
                                               tool_path(c.tool), c.input});
        // A status of -1 keeps only its low 8 bits on exit, which gives 255. A death by signal
        // would not look like this.
        EXPECT_EQ(255, r.status);
        EXPECT_EQ(c.message, r.err);
    }
    // These outputs had no earlier version, so after the failure not even a partial file may stand
    // under their names.
    EXPECT_FALSE(file_exists("big.txt"));
    EXPECT_FALSE(file_exists("d.bmp"));
    EXPECT_TRUE(list_directory("merged").empty());
}

}  // namespace
