// Japanese names at the system boundary: the tools hold Shift_JIS (CP932)
// names, the Linux file system and terminal get UTF-8, and files left with
// Shift_JIS byte names are still found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "common/platform/platform.h"
#include "deltaweld/deltaweld_run.h"
#include "partweld/partweld_run.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

using names = std::vector<std::string>;

// アーム.png, 背景.png and 表情.bmp (its 表 has the second byte 0x5C) as the
// game's files store them and as the file system shows them.
const std::string arm_sjis = "\x83\x41\x81\x5B\x83\x80.png";
const std::string arm_utf8 = "\xE3\x82\xA2\xE3\x83\xBC\xE3\x83\xA0.png";
const std::string back_sjis = "\x94\x77\x8C\x69.png";
const std::string back_utf8 = "\xE8\x83\x8C\xE6\x99\xAF.png";
const std::string face_sjis = "\x95\x5C\x8F\xEE.png";
const std::string face_utf8 = "\xE8\xA1\xA8\xE6\x83\x85.png";
const std::string face_result_utf8 = "\xE8\xA1\xA8\xE6\x83\x85.bmp";

void write_part(const std::string& os_name, uint8_t red) {
    write_test_png_rgba(os_name, 1, 1, {red, 0, 0, 255});
}

// The red byte of the top-left pixel of a written 32-bit frame.
uint8_t frame_red(const std::string& path) {
    const bmp_file_view b = view_bmp_file(path);
    return b.valid && b.bits == 32 ? b.pixel(0, 0)[2] : 0;
}

run_result weld_part(const std::string& part_name) {
    write_file_bytes("res.assets",
                     build_description(make_description(
                         "s.png", {part_name}, {make_frame(1, 1, {make_chip(0, 0, 0, 0, 0, 1, 1)})})));
    return run_in_process(run_partweld, {"partweld", "res.assets"});
}

TEST(Utf8Names, PartNamedInShiftJisIsFoundUnderItsUtf8Name) {
    scoped_temp_dir dir;
    write_part(arm_utf8, 10);
    run_result r = weld_part(arm_sjis);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(10, frame_red("merged/s+000.bmp"));
    EXPECT_EQ(names{arm_utf8}, list_directory("used"));
}

TEST(Utf8Names, ShiftJisByteNamesAreFoundAndKeptWhenMoved) {
    SKIP_UNLESS_POSIX("names in raw bytes: every name is UTF-16, so no Shift_JIS byte name can be left");
    scoped_temp_dir dir;
    write_part(arm_sjis, 20);  // left by another tool
    run_result r = weld_part(arm_sjis);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(20, frame_red("merged/s+000.bmp"));
    // Moving a file never renames it.
    EXPECT_EQ(names{arm_sjis}, list_directory("used"));
}

TEST(Utf8Names, WhenBothFormsOfANameExistTheUtf8OneWins) {
    SKIP_UNLESS_POSIX("names in raw bytes: every name is UTF-16, so no Shift_JIS byte name can be left");
    scoped_temp_dir dir;
    write_part(arm_sjis, 20);
    write_part(arm_utf8, 30);
    run_result r = weld_part(arm_sjis);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(30, frame_red("merged/s+000.bmp"));
    EXPECT_EQ(names{arm_utf8}, list_directory("used"));
    EXPECT_TRUE(file_exists(arm_sjis));
}

TEST(Utf8Names, PositionSuffixSearchFindsUtf8Names) {
    scoped_temp_dir dir;
    // The part is stored as アーム.png and found as アーム+x3y4.png.
    write_part("\xE3\x82\xA2\xE3\x83\xBC\xE3\x83\xA0+x3y4.png", 40);
    run_result r = weld_part(arm_sjis);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(40, frame_red("merged/s+000.bmp"));
}

TEST(Utf8Names, MessagesShowJapaneseNamesInUtf8) {
    scoped_temp_dir dir;
    run_result r = weld_part(arm_sjis);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("merged/s+000.bmp: can't find part " + arm_utf8 + "\n", r.err);

    write_file_text("visual.txt", back_sjis + "," + face_sjis + ",0,0\n");
    run_result d = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
    EXPECT_EQ(0, d.status);
    EXPECT_EQ(back_utf8 + ": base not found\n", d.err);
}

TEST(Utf8Names, DeltaweldReadsAndWritesUtf8Names) {
    scoped_temp_dir dir;
    std::vector<uint8_t> pixels(16, 50);
    // The writer takes the tools' own CP932 name and creates the UTF-8 file.
    write_bmp(platform::below(sys_path(), back_sjis, platform::name_use::created), pixels.data(), uint32_t(pixels.size()), 2, 2, 3, 0, nullptr, 0);
    ASSERT_TRUE(file_exists(back_utf8));
    write_part(face_utf8, 200);
    write_file_text("visual.txt", back_sjis + "," + face_sjis + ",0,0\n");
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(file_exists(face_result_utf8));
    // The command line is UTF-8 too.
    ASSERT_TRUE(rename_path("visual.txt", "\xE4\xB8\x80\xE8\xA6\xA7.txt"));  // 一覧.txt
    remove_path(face_result_utf8);
    run_result named = run_in_process(run_deltaweld, {"deltaweld", "\xE4\xB8\x80\xE8\xA6\xA7.txt"});
    EXPECT_EQ(0, named.status) << named.err;
    EXPECT_TRUE(file_exists(face_result_utf8));
}

TEST(Utf8Names, NamesThatAreNotShiftJisCrossByteForByte) {
    // 0xFF is no CP932 byte, 0x81 0x0A no CP932 character. Linux keeps the
    // bytes; Windows gives each "+", whatever its code page (and a control
    // byte, which it cannot hold, "_").
#ifdef _WIN32
    const char* windows_forms[] = {"x+y.png", "a+_"};
#endif
    size_t form = 0;
    for (const std::string& name : {std::string("x\xFFy.png"), std::string("a\x81\x0A")}) {
#ifdef _WIN32
        const std::string expected = windows_forms[form];
#else
        const std::string& expected = name;
#endif
        EXPECT_EQ(expected, platform::below(sys_path(), name, platform::name_use::created).os());
        ++form;
    }
    EXPECT_EQ(arm_utf8, platform::below(sys_path(), arm_sjis, platform::name_use::created).os());
    // Listed names are compared in CP932 where they convert there and back;
    // valid UTF-8 without a CP932 form is found by a name of system text.
    scoped_temp_dir dir;
    write_file_text(arm_utf8, "x");
    write_file_text("\xF0\x9F\x98\x80.png", "x");
    platform::listed_name found;
    ASSERT_TRUE(platform::find_first_match(sys_path(), arm_sjis, false, found));
    EXPECT_EQ(arm_sjis, found.name);
    EXPECT_EQ(arm_utf8, found.os_name);
    ASSERT_TRUE(platform::find_first_match(sys_path(), data_name::from_utf8("\xF0\x9F\x98\x80"),
                                           true, found));
    EXPECT_EQ("\xF0\x9F\x98\x80.png", found.name);
}

}  // namespace
