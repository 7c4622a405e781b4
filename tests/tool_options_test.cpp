// The options of the three tools run end to end: each alone and with -o,
// the outputs where the options put them, PNG outputs against the BMP ones
// of a run without options, and what -v reports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "deltaweld/deltaweld_run.h"
#include "packsplit/packsplit_run.h"
#include "partweld/partweld_run.h"
#include "support/archive_builder.h"
#include "support/picture_files.h"
#include "support/png_test_files.h"
#include "support/qlz_encoder.h"
#include "support/sample_archive.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

using args = std::vector<std::string>;
using names = std::vector<std::string>;

// Builds the argument list run_in_process expects: the tool's name as argv[0], then the options,
// then the input last.
args with(const char* tool, const args& options, const std::string& input) {
    args all{tool};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(input);
    return all;
}

// A name without the suffix comes back unchanged; compare gives nonzero on a mismatch. With ".bmp"
// and ".png", "a.tex.bmp" becomes "a.tex.png".
std::string replace_suffix(const std::string& name, const std::string& from,
                           const std::string& to) {
    if (name.size() < from.size() || name.compare(name.size() - from.size(), from.size(), from))
        return name;
    return name.substr(0, name.size() - from.size()) + to;
}

// The size test must come first: for a text shorter than end, the unsigned subtraction would wrap
// and compare would throw.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines of err that are not -v's own ("...: written", the summary).
std::string without_verbose_lines(const std::string& err) {
    std::string kept;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        // The line keeps its newline, so the ": written\n" test below matches just at a line's
        // end.
        std::string line = err.substr(at, end - at + 1);
        at = end == std::string::npos ? err.size() : end + 1;
        // The second pattern catches the summary, as in "5 files written, 0 entries skipped".
        if (line.find(": written\n") == std::string::npos && line.find(" written, ") == std::string::npos)
            kept += line;
    }
    return kept;
}

// --- packsplit ---------------------------------------------------------------

struct option_case {
    // The arguments between the tool's name and its input; with() adds both ends.
    args options;
    std::string out_dir;  // where the outputs must land ("" for the current directory)
    bool png;
    bool verbose;
};

// Shared by the tests of all three tools, so a case added here runs against each of them. The
// deltaweld loop passes over PNG cases without a directory.
const option_case option_cases[] = {
    {{}, "", false, false},
    {{"-o", "out"}, "out", false, false},
    {{"--output", "a/b/c"}, "a/b/c", false, false},  // parents created too
    {{"--output=out/"}, "out/", false, false},
    {{"--png"}, "", true, false},
    {{"--png", "-o", "out"}, "out", true, false},
    {{"-v"}, "", false, true},
    {{"--verbose", "-o", "out", "--png"}, "out", true, true},
};

// Gives the path as the tools print it, so it serves for messages as well as files: "out" and
// "out/" both lead to "out/readme.txt", and "" leaves the bare name.
std::string below(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Runs the sample archive through every option case in a new directory and checks each expected
// output by content, then the listing and the messages.
TEST(ToolOptions, PacksplitWritesEntriesBelowDirAsPngOrBmp) {
    for (const option_case& c : option_cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        scoped_temp_dir dir;
        write_file_bytes("in.dat", build_sample_archive());
        run_result r = run_in_process(run_packsplit, with("packsplit", c.options, "in.dat"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_verbose_lines(r.err), "");
        std::string verbose_lines;
        for (const sample_output& expected : sample_archive_outputs()) {
            const std::string bmp = below(c.out_dir, expected.file);
            // Just the outputs named .bmp change under --png; the others must keep their name and
            // bytes, so they take the exact comparison below.
            if (c.png && bmp.size() > 4 && bmp.compare(bmp.size() - 4, 4, ".bmp") == 0) {
                const std::string png = replace_suffix(bmp, ".bmp", ".png");
                ASSERT_TRUE(file_exists(png)) << png;
                EXPECT_FALSE(file_exists(bmp));
                // Goes to the current directory, not to out_dir, so the count of files in out_dir
                // further down is not disturbed.
                write_file_bytes("expected.bmp", expected.content);
                // The two formats store the same picture in different bytes, so the decoded
                // pictures are compared.
                EXPECT_EQ(read_picture(png), read_picture("expected.bmp"));
                // Byte 25 is the colour type in the PNG header: 8 bytes of signature, 4 of length,
                // 4 of chunk type, 4 of width, 4 of height and 1 of bit depth come before it. Type
                // 6 is truecolour with alpha.
                EXPECT_EQ(read_file_bytes(png).at(25), 6) << "RGBA";
            } else {
                ASSERT_TRUE(file_exists(bmp)) << bmp;
                EXPECT_EQ(read_file_bytes(bmp), expected.content) << bmp;
            }
        }
        if (!c.out_dir.empty()) {
            EXPECT_FALSE(file_exists(sample_archive_outputs()[0].file)) << "nothing beside the archive";
            // An equal count, after each expected file was found, shows that nothing extra was
            // written.
            EXPECT_EQ(list_directory(c.out_dir).size(), sample_archive_outputs().size());
        }
        if (c.verbose) {
            // One line per file, then the summary.
            EXPECT_NE(r.err.find(below(c.out_dir, "readme.txt") + ": written\n"), std::string::npos);
            EXPECT_NE(r.err.find(below(c.out_dir, c.png ? "portrait.tex.png" : "portrait.tex.bmp") +
                                 ": written\n"),
                      std::string::npos);
            // The count is fixed here, so a change to the number of outputs in the sample archive
            // has to be made here too.
            EXPECT_TRUE(ends_with(r.err, "\n5 files written, 0 entries skipped\n")) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// One archive mixes two names that lead out of the directory, one equal to the archive's own name
// and one plain name, and is unpacked to a relative, an absolute and the current directory.
TEST(ToolOptions, PacksplitKeepsEveryEntryInsideDir) {
    scoped_temp_dir dir;
    const std::string absolute_dir = dir.path() + "/abs";
    const bytes text{'t', 'x', 't'};
    archive_builder archive;
    archive.entry("../escape.txt", qlz_store(text.data(), text.size(), false))
        .entry("/tmp/absolute.txt", qlz_store(text.data(), text.size(), false))
        .entry("in.dat", qlz_store(text.data(), text.size(), false))
        .entry("ok.txt", qlz_store(text.data(), text.size(), false));
    write_file_bytes("in.dat", archive.build());
    // All three runs share one scratch directory, so in.dat must survive each run to be the input
    // of the next.
    for (const std::string& out : {std::string("out"), absolute_dir, std::string(".")}) {
        SCOPED_TRACE(out);
        run_result r = run_in_process(run_packsplit, {"packsplit", "-v", "-o", out, "in.dat"});
        // Skipped entries make the whole run end with -1, yet the entries that can be written
        // still are.
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.err.find("in.dat: entry ../escape.txt: unsafe name"), std::string::npos);
        EXPECT_NE(r.err.find("in.dat: entry /tmp/absolute.txt: unsafe name"), std::string::npos);
        EXPECT_EQ(read_file_bytes(out + "/ok.txt"), text);
        // For out and abs, which lie directly below the current directory, ../escape.txt would
        // land here.
        EXPECT_FALSE(file_exists("escape.txt"));
        if (out == ".") {
            // The entry named like the archive is refused there as without -o.
            EXPECT_NE(r.err.find("./in.dat: would replace the run's input, not written\n"),
                      std::string::npos);
            // Written: ok.txt. Skipped: the two unsafe names and in.dat.
            EXPECT_NE(r.err.find("1 file written, 3 entries skipped\n"), std::string::npos);
        } else {
            // Elsewhere the entry in.dat collides with nothing, so it is written and counted
            // beside ok.txt.
            EXPECT_EQ(read_file_bytes(out + "/in.dat"), text);
            EXPECT_NE(r.err.find("2 files written, 2 entries skipped\n"), std::string::npos);
        }
    }
}

// --- partweld ----------------------------------------------------------------

// Two parts, a frame made of both, a frame whose only part is missing.
void write_partweld_input() {
    std::vector<uint8_t> red_half(2 * 2 * 4);
    for (size_t i = 0; i < red_half.size(); i += 4) {
        red_half[i] = 200;
        // The green values are 0, 40, 80 and 120, which makes the four pixels differ, so a swapped
        // or shifted one changes the picture.
        red_half[i + 1] = uint8_t(i * 10);
        red_half[i + 2] = 30;
        red_half[i + 3] = uint8_t(i == 0 ? 0 : 128);  // straight alpha, colour under 0 too
    }
    write_test_png_rgba("body.png", 2, 2, red_half);
    write_test_png_rgba("head.png", 1, 1, {1, 2, 3, 255});
    // gone.png is listed but not created, so the second frame, chara+001, cannot be built while
    // chara+000 can.
    write_file_bytes("res.assets",
                     build_description(make_description(
                         "chara.png", {"body.png", "head.png", "gone.png"},
                         {make_frame(6, 5, {make_chip(0, 1, 1, 0, 0, 2, 2),
                                            make_chip(1, -1, 4, 0, 0, 1, 1)}),
                          make_frame(4, 4, {make_chip(2, 0, 0, 0, 0, 1, 1)})})));
}

// A run without options supplies the reference picture; each option case must then give the same
// picture at its own place and in its own format.
TEST(ToolOptions, PartweldWritesMergedBelowDirAndMovesPartsBesideThem) {
    decoded_picture reference;
    {
        // The inner block ends this directory's life before the loop makes its own; the decoded
        // reference outlives it.
        scoped_temp_dir dir;
        write_partweld_input();
        run_result r = run_in_process(run_partweld, {"partweld", "res.assets"});
        // A frame skipped for a missing part does not make the status nonzero.
        ASSERT_EQ(r.status, 0) << r.err;
        reference = read_picture("merged/chara+000.bmp");
    }
    for (const option_case& c : option_cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        scoped_temp_dir dir;
        write_partweld_input();
        run_result r = run_in_process(run_partweld, with("partweld", c.options, "res.assets"));
        EXPECT_EQ(r.status, 0);
        const std::string ext = c.png ? ".png" : ".bmp";
        const std::string merged = below(c.out_dir, "merged");
        // The message names the output that could not be made, so it changes with both the
        // directory and the extension.
        EXPECT_EQ(without_verbose_lines(r.err),
                  merged + "/chara+001" + ext + ": can't find part gone.png\n");
        const std::string frame = merged + "/chara+000" + ext;
        // The exact listing also shows that no file is left behind for the frame that failed.
        EXPECT_EQ(list_directory(merged), names{"chara+000" + ext});
        EXPECT_EQ(read_picture(frame), reference);
        if (!c.out_dir.empty()) {
            EXPECT_FALSE(file_exists("merged"));
        }
        // Parts move below used/ in the current directory, as without -o.
        EXPECT_EQ(list_directory("used"), (names{"body.png", "head.png"}));
        if (c.verbose) {
            // The one skipped frame is chara+001; the description itself counts as done.
            EXPECT_TRUE(ends_with(r.err, "\n1 file written, 1 frame and 0 descriptions skipped\n"))
                << r.err;
            EXPECT_NE(r.err.find(frame + ": written\n"), std::string::npos);
        }
    }
}

// --- deltaweld ---------------------------------------------------------------

// A base, a delta in a directory of its own, and a list naming the delta
// without its extension.
void write_deltaweld_input() {
    std::vector<uint8_t> base;
    // Twelve opaque pixels with red from 0 to 220 in steps of 20, which still fits a byte.
    for (int i = 0; i < 4 * 3; ++i) base.insert(base.end(), {uint8_t(i * 20), 90, 160});
    write_test_png_rgb("bg.png", 4, 3, base);
    // A failed ASSERT leaves just this function, not the calling test, and may stand here because
    // the function returns void.
    ASSERT_TRUE(make_directory("sub"));
    write_test_png_rgba("sub/face.png", 2, 1, {250, 0, 0, 255, 0, 0, 0, 255});
    write_file_text("visual.txt", "bg,sub/face,1,1\n");
}

// The output takes its name from the delta in the list, sub/face, so the tool has to create sub
// below the output directory as well.
TEST(ToolOptions, DeltaweldWritesBelowDirCreatingTheNamesDirectories) {
    decoded_picture reference;
    {
        scoped_temp_dir dir;
        write_deltaweld_input();
        run_result r = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        reference = read_picture("sub/face.bmp");
    }
    for (const option_case& c : option_cases) {
        // Such a run would aim at sub/face.png, which is the delta itself.
        if (c.png && c.out_dir.empty()) continue;  // refused: see the next test
        SCOPED_TRACE(testing::PrintToString(c.options));
        scoped_temp_dir dir;
        write_deltaweld_input();
        run_result r = run_in_process(run_deltaweld, with("deltaweld", c.options, "visual.txt"));
        EXPECT_EQ(r.status, 0);
        const std::string output = below(c.out_dir, c.png ? "sub/face.png" : "sub/face.bmp");
        EXPECT_EQ(read_picture(output), reference);
        // Without a directory the result lies beside the delta, two files; with one, sub still
        // holds the delta alone.
        EXPECT_EQ(list_directory("sub").size(), c.out_dir.empty() ? 2u : 1u);
        // The whole text is compared, so a run without -v must print nothing.
        EXPECT_EQ(r.err, c.verbose ? output + ": written\n1 file written, 0 lines skipped\n" : "");
    }
}

// Runs one list three ways: beside its inputs, where all lines are refused, then into out twice,
// then into "." to see the same refusals with a shorter message.
TEST(ToolOptions, DeltaweldPngOutputThatWouldReplaceItsBaseOrDeltaIsRefused) {
    scoped_temp_dir dir;
    write_test_png_rgb("face.png", 1, 1, {1, 2, 3});
    std::vector<uint8_t> bgr{9, 8, 7, 0};
    // The pixel takes three bytes; the fourth pads the row to the multiple of four that BMP rows
    // have.
    write_bmp("face.bmp", bgr.data(), 4, 1, 1, 3, 0, nullptr, 0);
    write_test_png_rgb("bg.png", 1, 1, {4, 5, 6});
    write_file_text("visual.txt",
                    "bg.png,face.png,0,0\n"     // face.png from the delta face.png
                    "face.png,face.bmp,0,0\n"   // face.png from the delta face.bmp: the base
                    "face.png,bg.png,0,0\n"     // bg.png itself
                    "bg.png,face,0,0\n");       // the delta found as face.bmp: face.png is
                                                 // the user's picture, not this line's delta
    const bytes face = read_file_bytes("face.png"), bg = read_file_bytes("bg.png");
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "--png", "-v", "visual.txt"});
    // Skipped lines leave the status at 0, unlike the skipped entries of packsplit.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "face.png: would replace the line's delta, line skipped (use -o DIR to write the "
              "results elsewhere)\n"
              "face.png: would replace the line's base, line skipped (use -o DIR to write the "
              "results elsewhere)\n"
              "bg.png: would replace the line's delta, line skipped (use -o DIR to write the "
              "results elsewhere)\n"
              "face.png: would replace a file these tools did not write, line skipped (use -o "
              "DIR to write the results elsewhere)\n"
              "0 files written, 4 lines skipped\n");
    EXPECT_EQ(read_file_bytes("bg.png"), bg);
    EXPECT_EQ(read_file_bytes("face.png"), face);

    // Below another directory every line is written; "." is the same place.
    r = run_in_process(run_deltaweld, {"deltaweld", "--png", "-o", "out", "visual.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Four lines give two files: the first, second and fourth all write face.png, and the third
    // writes bg.png. Results of the same run may replace one another.
    EXPECT_EQ(list_directory("out"), (names{"bg.png", "face.png"}));
    // The tools' own results are replaced by the next run.
    r = run_in_process(run_deltaweld, {"deltaweld", "--png", "-v", "-o", "out", "visual.txt"});
    EXPECT_EQ(r.err,
              "out/face.png: written\nout/face.png: written\nout/bg.png: written\n"
              "out/face.png: written\n4 files written, 0 lines skipped\n");
    // "." is the same place; with -o given, -o is no advice.
    r = run_in_process(run_deltaweld, {"deltaweld", "--png", "-o", ".", "visual.txt"});
    const std::string refused =
        "./face.png: would replace the line's delta, line skipped\n"
        "./face.png: would replace the line's base, line skipped\n"
        "./bg.png: would replace the line's delta, line skipped\n";
    // Compares just the start of the text, the messages of the first three lines; what follows for
    // the fourth is left open.
    EXPECT_EQ(r.err.compare(0, refused.size(), refused), 0) << r.err;
    EXPECT_EQ(r.err.find("use -o"), std::string::npos) << r.err;
    EXPECT_EQ(read_file_bytes("bg.png"), bg);
}

// Starts the tool inside out, with the list one level up, once with a relative directory and once
// with an absolute one.
TEST(ToolOptions, DeltaweldUnsafeOutputNamesStayRefusedBelowDir) {
    scoped_temp_dir dir;
    write_test_png_rgb("bg.png", 1, 1, {4, 5, 6});
    ASSERT_TRUE(make_directory("out"));
    write_test_png_rgb("out/up.png", 1, 1, {1, 2, 3});
    write_file_text("visual.txt", "bg,../up.png,0,0\n");
    for (const args& options : {args{"-o", "out"}, args{"-o", dir.path() + "/out", "--png"}}) {
        ASSERT_EQ(chdir("out"), 0);
        run_result r = run_in_process(run_deltaweld, with("deltaweld", options, "../visual.txt"));
        // Going back before the checks keeps "." below meaning the scratch directory and lets the
        // next round enter out again.
        ASSERT_EQ(chdir(".."), 0);
        EXPECT_EQ(r.err,
                  "../up.png: unsafe output name (absolute or with a \"..\" component), line "
                  "skipped\n");
        // Below the absolute directory, ../up.png would have ended up here as up.png, and the
        // exact listing would show it.
        EXPECT_EQ(list_directory("."), (names{"bg.png", "out", "visual.txt"}));
    }
}

// --- the output directory ------------------------------------------------------

// Each tool with the input it needs in the current directory.
struct tool_run {
    const char* name;
    int (*run)(int, char**);
    // Writes into the current directory, so a scoped_temp_dir has to exist before the call.
    void (*write_input)();
    const char* input;
};

// Wraps the one call in a function without parameters, the form write_input needs.
void write_packsplit_input() { write_file_bytes("in.dat", build_sample_archive()); }

const tool_run tool_runs[] = {
    {"packsplit", run_packsplit, write_packsplit_input, "in.dat"},
    {"partweld", run_partweld, write_partweld_input, "res.assets"},
    {"deltaweld", run_deltaweld, write_deltaweld_input, "visual.txt"},
};

// A directory that cannot be made ends the run before any output, with the
// reason the system gave for it, not with a later output's.
void expect_output_dir_refused(const std::string& out, const std::string& reason) {
    for (const tool_run& tool : tool_runs) {
        SCOPED_TRACE(std::string(tool.name) + " -o " + out);
        // A new directory per tool, because the inputs and any leftovers of one would upset the
        // listing of the next.
        scoped_temp_dir dir;
        tool.write_input();
        write_file_text("plain.txt", "mine");
        ASSERT_TRUE(make_directory("ro"));
        // Taken after all the setup, so it includes ro and plain.txt, and any difference later
        // comes from the run.
        const names before = list_directory(".");
        // Mode 0555 lets ro be listed and entered, but nothing can be created in it.
        ASSERT_EQ(chmod("ro", 0555), 0);
        run_result r = run_in_process(tool.run, {tool.name, "-o", out, tool.input});
        // Write permission comes back before the checks, so that an early return from a failed one
        // does not leave ro locked when the scratch directory is removed.
        ASSERT_EQ(chmod("ro", 0755), 0);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.out, "");
        // The message gives the directory as the user typed it, even when a parent of it was what
        // failed.
        EXPECT_EQ(r.err, "Could not open " + out + " (" + reason + ")\n");
        EXPECT_EQ(list_directory("."), before);
        EXPECT_EQ(list_directory("ro"), names{});
    }
}

// Covers the file itself, a directory right below it and one two levels down. For plain.txt, mkdir
// alone would say that it exists, but the reason must still be that it is no directory.
TEST(ToolOptions, OutputDirBelowAFileEndsTheRunWithItsReason) {
    for (const char* out : {"plain.txt", "plain.txt/sub", "plain.txt/sub/deeper"})
        expect_output_dir_refused(out, "Not a directory");
}

TEST(ToolOptions, OutputDirInAReadOnlyDirectoryEndsTheRunWithItsReason) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no permission bits";
#else
    // Permission bits do not hold root back, so the directory would be made and the expected
    // refusal would not come.
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    // For ro/sub/deeper the first failure is at ro/sub. Going on to the last level would give "No
    // such file or directory" instead, so this case shows that the first reason is kept.
    for (const char* out : {"ro/sub", "ro/sub/deeper"})
        expect_output_dir_refused(out, "Permission denied");
#endif
}

}  // namespace
