// The bundled examples do what their READMEs promise: each is copied into a
// scratch directory, its tool run there, and the outputs, messages and moved
// files compared with the README's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deltaweld/deltaweld_run.h"
#include "partweld/partweld_run.h"
#include "support/bmp_test_files.h"
#include "support/test_helpers.h"

namespace {

using names = std::vector<std::string>;

const std::string examples_dir = std::string(SOURCE_DIR) + "/examples/";

// Copies the example's files (not its scripts and README) into the current
// directory.
void copy_example(const std::string& example) {
    for (const std::string& name : list_directory(examples_dir + example)) {
        if (name == "README.md" || (name.size() > 3 && name.compare(name.size() - 3, 3, ".py") == 0))
            continue;
        write_file_bytes(name, read_file_bytes(examples_dir + example + "/" + name));
    }
}

TEST(Examples, PartweldGivesTheFramesMessageAndMovesOfItsReadme) {
    scoped_temp_dir dir;
    copy_example("partweld");
    run_result r = run_in_process(run_partweld, {"partweld", "sample.assets"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("merged/slime+001.bmp: can't find part missing.png\n", r.err);
    EXPECT_EQ((names{"hero+000.bmp", "hero+001.bmp", "slime+000.bmp", "slime+001.bmp"}),
              list_directory("merged"));
    for (const std::string& frame : list_directory("merged"))
        EXPECT_EQ(32u, view_bmp_file("merged/" + frame).bits) << frame;
    EXPECT_EQ((names{"hero_body.png", "hero_head+x4y0.bmp", "slime.png"}), list_directory("used"));
    EXPECT_TRUE(file_exists("unused.png"));
    EXPECT_FALSE(file_exists("hero_body.png"));
}

TEST(Examples, DeltaweldGivesTheResultsOfItsReadme) {
    scoped_temp_dir dir;
    copy_example("deltaweld");
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const struct {
        const char* file;
        uint32_t width, height;
    } results[] = {{"bg01_face1.bmp", 320, 180}, {"bg01_face2.bmp", 320, 180},
                   {"room_lamp.bmp", 160, 120}};
    for (const auto& result : results) {
        SCOPED_TRACE(result.file);
        const bmp_file_view s = view_bmp_file(result.file);
        EXPECT_EQ(result.width, s.width);
        EXPECT_EQ(result.height, s.height);
    }
    // Each result is its base with one delta over it: the two results over
    // one base differ, and neither is the base unchanged.
    EXPECT_NE(read_file_bytes("bg01_face1.bmp"), read_file_bytes("bg01_face2.bmp"));
}

TEST(Examples, DeltaweldPngRunAfterTheBmpRunKeepsTheUsersPictures) {
    scoped_temp_dir dir;
    copy_example("deltaweld");
    const bytes face2 = read_file_bytes("bg01_face2.png");
    run_result bmp = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
    EXPECT_EQ(0, bmp.status) << bmp.err;
    // Line 2 names its delta without extension: it now finds the first run's
    // bg01_face2.bmp, and its PNG result would land on the user's delta.
    run_result png = run_in_process(run_deltaweld, {"deltaweld", "--png", "visual.txt"});
    EXPECT_EQ(0, png.status);
    EXPECT_NE(std::string::npos,
              png.err.find("bg01_face2.png: would replace a file these tools did not write"))
        << png.err;
    EXPECT_EQ(face2, read_file_bytes("bg01_face2.png"));
}

}  // namespace
