// -k (--keep-going): a picture that cannot be read says what it says today
// and skips what needs it, the chip (partweld) or the line (deltaweld), and
// the run goes on to end with status -1; without -k it ends the run as it
// always did. --keep-parts: partweld moves nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deltaweld/deltaweld_run.h"
#include "partweld/partweld_run.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

std::vector<uint8_t> rgba_fill(uint32_t side, uint8_t value) {
    std::vector<uint8_t> rgba(size_t(side) * side * 4, value);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

// The ways a picture can fail to be read, each written under name.
struct damage {
    const char* what;
    void (*write)(const std::string& name);
    const char* said;  // what the run prints for it, on either stream
};

const damage damages[] = {
    {"a PNG cut short", [](const std::string& name) { write_cut_test_png(name, 7); },
     "read_png failed"},
    {"a BMP cut short",
     [](const std::string& name) {
         bytes bmp = {'B', 'M'};
         bmp.resize(30, 0);
         write_file_bytes(name, bmp);
     },
     "unsupported bitmap"},
    {"no reader for its type",
     [](const std::string& name) { write_file_text(name, "not a picture at all"); },
     "no image reader for filetype [unknown]"},
};

run_result run(int (*tool)(int, char**), const std::vector<std::string>& args) {
    return run_in_process(tool, args);
}

// Frame 0 takes chips from good.png and bad.png, frame 1 from bad.png
// alone, frame 2 from good.png alone.
void write_partweld_inputs(const damage& d) {
    write_test_png_rgba("good.png", 8, 8, rgba_fill(8, 90));
    d.write("bad.png");
    const spm_frame both = make_frame(8, 8, {make_chip(0, 0, 0, 0, 0, 4, 4), make_chip(1, 4, 4, 0, 0, 4, 4)});
    const spm_frame bad_only = make_frame(8, 8, {make_chip(1, 0, 0, 0, 0, 4, 4)});
    const spm_frame good_only = make_frame(8, 8, {make_chip(0, 0, 0, 0, 0, 8, 8)});
    write_file_bytes("res.assets",
                     build_description(make_description("s.png", {"good.png", "bad.png"},
                                                        {both, bad_only, good_only})));
}

TEST(KeepGoing, PartweldSkipsTheChipsOfAPartThatCannotBeRead) {
    for (const damage& d : damages) {
        for (bool verbose : {false, true}) {
            SCOPED_TRACE(std::string(d.what) + (verbose ? ", -v" : ""));
            scoped_temp_dir dir;
            write_partweld_inputs(d);
            std::vector<std::string> args = {"partweld", "-k"};
            if (verbose) args.push_back("-v");
            args.push_back("res.assets");
            const run_result r = run(run_partweld, args);
            EXPECT_EQ(r.status, -1);
            EXPECT_NE((r.out + r.err).find(d.said), std::string::npos) << r.out << r.err;
            // Said once, where it was read; no "can't find" for it.
            const std::string all = r.out + r.err;
            EXPECT_EQ(all.find(d.said), all.rfind(d.said));
            EXPECT_EQ(all.find("can't find part"), std::string::npos) << all;
            // The frame with a good chip is written from it, the one with
            // none is not; the good part moves, the bad one stays.
            EXPECT_EQ(list_directory("merged"), (std::vector<std::string>{"s+000.bmp", "s+002.bmp"}));
            EXPECT_EQ(list_directory("used"), std::vector<std::string>{"good.png"});
            EXPECT_TRUE(file_exists("bad.png"));
            if (verbose) {
                EXPECT_NE(r.err.find("2 files written, 1 frame and 0 descriptions skipped\n"),
                          std::string::npos)
                    << r.err;
            }
        }
    }
}

TEST(KeepGoing, WithoutItTheFirstPartThatCannotBeReadEndsTheRunAndNothingMoves) {
    for (const damage& d : damages) {
        SCOPED_TRACE(d.what);
        scoped_temp_dir dir;
        write_partweld_inputs(d);
        const run_result r = run(run_partweld, {"partweld", "res.assets"});
        EXPECT_EQ(r.status, -1);
        EXPECT_NE((r.out + r.err).find(d.said), std::string::npos);
        EXPECT_FALSE(file_exists("used"));
        EXPECT_TRUE(file_exists("good.png"));
    }
}

TEST(KeepGoing, KeepPartsWritesTheSameFramesAndMovesNothing) {
    scoped_temp_dir dir;
    write_test_png_rgba("good.png", 8, 8, rgba_fill(8, 90));
    write_test_png_rgba("other.png", 8, 8, rgba_fill(8, 30));
    const spm_frame frame = make_frame(8, 8, {make_chip(0, 0, 0, 0, 0, 4, 4), make_chip(1, 4, 4, 0, 0, 4, 4)});
    write_file_bytes("res.assets", build_description(make_description(
                                       "s.png", {"good.png", "other.png", "missing.png"},
                                       {frame, make_frame(4, 4, {make_chip(2, 0, 0, 0, 0, 2, 2)})})));
    const run_result kept = run(run_partweld, {"partweld", "--keep-parts", "-o", "kept", "res.assets"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_FALSE(file_exists("used"));
    EXPECT_FALSE(file_exists("kept/used"));
    EXPECT_TRUE(file_exists("good.png"));
    EXPECT_TRUE(file_exists("other.png"));
    // A second run finds the parts still there and writes the same frames
    // as a run that moves them.
    const run_result moved = run(run_partweld, {"partweld", "-o", "moved", "res.assets"});
    EXPECT_EQ(moved.status, 0);
    std::string kept_said = kept.err;
    for (size_t at; (at = kept_said.find("kept/")) != std::string::npos;) kept_said.replace(at, 5, "moved/");
    EXPECT_EQ(kept_said, moved.err);
    EXPECT_NE(moved.err.find("can't find part missing.png"), std::string::npos);
    EXPECT_EQ(list_directory("kept/merged"), list_directory("moved/merged"));
    for (const std::string& name : list_directory("moved/merged"))
        EXPECT_EQ(read_file_bytes("kept/merged/" + name), read_file_bytes("moved/merged/" + name)) << name;
    EXPECT_EQ(list_directory("used"), (std::vector<std::string>{"good.png", "other.png"}));
}

// Lines 1 and 3 are good; line 2 has the damaged picture as its base or as
// its delta.
void write_deltaweld_inputs(const damage& d, bool damaged_base) {
    std::vector<uint8_t> rgb(16 * 16 * 3, 60);
    write_test_png_rgb("base.png", 16, 16, rgb);
    write_test_png_rgba("d1.png", 8, 8, rgba_fill(8, 200));
    write_test_png_rgba("d3.png", 8, 8, rgba_fill(8, 100));
    if (damaged_base) {
        d.write("badbase.png");
        write_test_png_rgba("d2.png", 8, 8, rgba_fill(8, 150));
        write_file_text("visual.txt", "base.png,d1.png,0,0\nbadbase.png,d2.png,1,1\nbase.png,d3.png,2,2\n");
    } else {
        d.write("d2.png");
        write_file_text("visual.txt", "base.png,d1.png,0,0\nbase.png,d2.png,1,1\nbase.png,d3.png,2,2\n");
    }
}

unsigned deltaweld_workers = 0;
int deltaweld_with_workers(int argc, char** argv) {
    return run_deltaweld_with_workers(argc, argv, deltaweld_workers);
}

// On one thread and with lines read and written ahead on workers.
TEST(KeepGoing, DeltaweldSkipsTheLineOfABaseOrDeltaThatCannotBeRead) {
    for (const damage& d : damages) {
        for (int form = 0; form < 8; ++form) {
            const bool damaged_base = form & 1, verbose = form & 2;
            deltaweld_workers = form & 4 ? 3 : 0;
            {
                SCOPED_TRACE(std::string(d.what) + (damaged_base ? ", base" : ", delta") +
                             (verbose ? ", -v" : "") + (deltaweld_workers ? ", 3 workers" : ""));
                scoped_temp_dir dir;
                write_deltaweld_inputs(d, damaged_base);
                std::vector<std::string> args = {"deltaweld", "--keep-going"};
                if (verbose) args.push_back("-v");
                args.push_back("visual.txt");
                const run_result r = run(deltaweld_with_workers, args);
                EXPECT_EQ(r.status, -1);
                EXPECT_NE((r.out + r.err).find(d.said), std::string::npos) << r.out << r.err;
                EXPECT_TRUE(file_exists("d1.bmp"));
                EXPECT_FALSE(file_exists("d2.bmp"));
                EXPECT_TRUE(file_exists("d3.bmp"));
                if (verbose) {
                    EXPECT_NE(r.err.find("2 files written, 1 line skipped\n"), std::string::npos)
                        << r.err;
                }
                // Without -k the run ends at line 2.
                remove_path("d1.bmp");
                remove_path("d3.bmp");
                const run_result plain = run(deltaweld_with_workers, {"deltaweld", "visual.txt"});
                EXPECT_EQ(plain.status, -1);
                EXPECT_TRUE(file_exists("d1.bmp"));
                EXPECT_FALSE(file_exists("d3.bmp"));
            }
        }
    }
}

// Not about one picture: a list that cannot be opened still ends the run.
TEST(KeepGoing, OtherErrorsStillEndTheRun) {
    scoped_temp_dir dir;
    const run_result r = run(run_deltaweld, {"deltaweld", "-k", "missing.txt"});
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("Could not open missing.txt"), std::string::npos) << r.err;
}

}  // namespace
