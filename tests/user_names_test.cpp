// The user's own names (the input, -o, argv[0]) are used and shown as given,
// whatever script they are in; only names from the game's data follow the
// Shift_JIS rules. Also the names of UTF-8 visual lists, directories left
// under Shift_JIS byte names, and data names that hold a zero byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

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

// 背景メモ.txt as an archive stores it (UTF-8) and as the file system shows it.
const std::string memo = "\xE8\x83\x8C\xE6\x99\xAF\xE3\x83\xA1\xE3\x83\xA2.txt";
// 差分 as Shift_JIS bytes, the way another tool may have left a directory.
const std::string diff_sjis = "\x8D\xB7\x95\xAA";
const std::string diff_utf8 = "\xE5\xB7\xAE\xE5\x88\x86";

void write_opaque_png(const std::string& path) { write_test_png_rgba(path, 2, 2, bytes(16, 200)); }

struct user_dir {
    const char* what;
    std::string name;
    bool posix_only;  // a name Windows cannot hold, or holds otherwise
};

const user_dir user_dirs[] = {
    {"Latin accent", "zo\xC3\xAB", false},
    {"Chinese", "\xE8\xBF\x99", false},
    {"emoji outside the Basic Multilingual Plane", "\xF0\x9F\x93\x81", false},
    {"Japanese in UTF-8", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88", false},
    // On Linux a backslash is a character of the name, not a separator.
    {"backslash", "back\\slash", true},
    // Bytes that are no UTF-8: the system's name as given, never converted.
    {"Shift_JIS bytes", diff_sjis, true},
};

TEST(UserNames, OutputsLandInTheUsersDirectoryAndMessagesShowItAsGiven) {
    for (const user_dir& d : user_dirs) {
        SCOPED_TRACE(d.what);
        if (d.posix_only && !posix_system) continue;
        scoped_temp_dir dir;
        ASSERT_TRUE(make_directory(d.name));
        const std::string out = d.name + "/out";

        archive_builder a;
        a.entry(memo, framed_block(0, 4, text_bytes("memo")));
        write_file_bytes(d.name + "/a.dat", a.build());
        run_result p = run_in_process(run_packsplit, {"packsplit", "-v", "-o", out, d.name + "/a.dat"});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(out + "/" + memo + ": written\n1 file written, 0 entries skipped\n", p.err);
        EXPECT_EQ("memo", read_file_text(out + "/" + memo));
        EXPECT_EQ(names{memo}, list_directory(out));

        run_result missing = run_in_process(run_packsplit, {"packsplit", d.name + "/none.dat"});
        EXPECT_EQ(-1, missing.status);
        EXPECT_EQ("Could not open " + d.name + "/none.dat (No such file or directory)\n",
                  missing.err);

        write_opaque_png("arm.png");
        write_file_bytes(d.name + "/r.assets",
                         build_description(make_description(
                             "hero.png", {"arm.png"}, {make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)})})));
        run_result w = run_in_process(run_partweld, {"partweld", "-v", "--output=" + out, d.name + "/r.assets"});
        EXPECT_EQ(0, w.status) << w.err;
        EXPECT_EQ(out + "/merged/hero+000.bmp: written\n"
                  "1 file written, 0 frames and 0 descriptions skipped\n",
                  w.err);
        EXPECT_TRUE(file_exists(out + "/merged/hero+000.bmp"));

        write_opaque_png("base.png");
        write_opaque_png("face.png");
        write_file_text(d.name + "/v.txt", "base,face,0,0\n");
        run_result v = run_in_process(run_deltaweld, {"deltaweld", "-v", "-o", out, d.name + "/v.txt"});
        EXPECT_EQ(0, v.status) << v.err;
        EXPECT_EQ(out + "/face.bmp: written\n1 file written, 0 lines skipped\n", v.err);
        EXPECT_TRUE(file_exists(out + "/face.bmp"));

        // Nothing went anywhere but where the user said.
        EXPECT_EQ((names{"a.dat", "out", "r.assets", "v.txt"}), list_directory(d.name));
        names here{"base.png", "face.png", d.name, "used"};
        std::sort(here.begin(), here.end());
        EXPECT_EQ(here, list_directory("."));
    }
}

TEST(UserNames, UsageLineShowsTheProgramNameAsCalled) {
    const std::string installed[] = {
        "/home/me/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88/packsplit",  // ソフト
        "/home/zo\xC3\xAB/bin/packsplit",
    };
    for (const std::string& argv0 : installed) {
        run_result r = run_in_process(run_packsplit, {argv0});
        EXPECT_EQ(-1, r.status);
        EXPECT_EQ("packsplit v1.0, coded by velkorn\n\nusage: " + argv0 + " <input.dat>\n", r.err);
        run_result d = run_in_process(run_deltaweld, {argv0, "--bogus", "x"});
        EXPECT_EQ("deltaweld, v1.0 by velkorn\n\nusage: " + argv0 +
                      " <visual.txt>\nunknown option --bogus\n",
                  d.err);
    }
}

// The programs themselves, as a shell or Explorer starts them: on Windows
// the names come through the wide command line, outside any code page.
TEST(UserNames, ProgramsTakeTheirArgumentsAsGiven) {
    for (const user_dir& d : user_dirs) {
        SCOPED_TRACE(d.what);
        if (d.posix_only) continue;
        scoped_temp_dir dir;
        ASSERT_TRUE(make_directory(d.name));
        archive_builder a;
        a.entry(memo, framed_block(0, 4, text_bytes("memo")));
        write_file_bytes(d.name + "/a.dat", a.build());
        run_result p = run_program(tool_path("packsplit"), {"-v", "-o", d.name + "/out", d.name + "/a.dat"});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(d.name + "/out/" + memo + ": written\n1 file written, 0 entries skipped\n", p.err);
        EXPECT_EQ("memo", read_file_text(d.name + "/out/" + memo));
        run_result missing = run_program(tool_path("packsplit"), {d.name + "/none.dat"});
        EXPECT_EQ(255, missing.status);
        EXPECT_EQ("Could not open " + d.name + "/none.dat (No such file or directory)\n", missing.err);

        // Installed in a folder of that name, the usage line shows it so.
        const std::string program = posix_system ? "packsplit" : "packsplit.exe";
        write_file_bytes(d.name + "/" + program, read_file_bytes(tool_path("packsplit")));
#ifndef _WIN32
        ASSERT_EQ(0, chmod((d.name + "/" + program).c_str(), 0755));
#endif
        run_result usage = run_program("./" + d.name + "/" + program, {});
        EXPECT_EQ(255, usage.status);
        EXPECT_EQ("packsplit v1.0, coded by velkorn\n\nusage: ./" + d.name + "/" + program +
                      " <input.dat>\n",
                  usage.err);
    }
}

// --- Visual lists in UTF-8 ---------------------------------------------------

struct list_case {
    const char* what;
    std::string list;
    names deltas;    // files (UTF-8 names) the list's deltas are found as
    names results;   // what the run must write
    std::string err;
};

TEST(Utf8Lists, NamesOfAUtf8ListAreTheSystemsOwn) {
    // 目 (U+76EE): E7 9B AE in UTF-8, 96 DA in code page 932.
    const std::string eye = "\xE7\x9B\xAE";
    const std::string cafe = "caf\xC3\xA9";
    const list_case cases[] = {
        {"Japanese, no byte-order mark", "base," + eye + ",0,0\n", {eye + ".png"}, {eye + ".bmp"}, ""},
        {"byte-order mark and CRLF", "\xEF\xBB\xBF" "base," + eye + ",0,0\r\n", {eye + ".png"},
         {eye + ".bmp"}, ""},
        {"accents, which code page 932 lacks", "base," + cafe + ",0,0\n", {cafe + ".png"},
         {cafe + ".bmp"}, ""},
        {"both on one list", "# faces\r\nbase," + cafe + ",0,0\r\nbase," + eye + ",0,0\r\n",
         {cafe + ".png", eye + ".png"}, {cafe + ".bmp", eye + ".bmp"}, ""},
        {"a missing delta is named in UTF-8", "base," + eye + ",0,0\n", {}, {},
         eye + ": delta not found\n"},
        {"code page 932 list", "base,\x96\xDA,0,0\n", {eye + ".png"}, {eye + ".bmp"}, ""},
        // C3 A9 is ﾃｩ in code page 932 and é in UTF-8: a list valid in both
        // is read as UTF-8.
        {"bytes valid in both", "base,\xC3\xA9,0,0\n", {"\xC3\xA9.png"}, {"\xC3\xA9.bmp"}, ""},
        // One line that is no UTF-8 makes the whole file code page 932.
        {"not UTF-8 throughout", "base,\x96\xDA,0,0\nbase,\xC3\xA9,0,0\n",
         {eye + ".png", "\xEF\xBE\x83\xEF\xBD\xA9.png"},
         {eye + ".bmp", "\xEF\xBE\x83\xEF\xBD\xA9.bmp"}, ""},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_opaque_png("base.png");
        for (const std::string& delta : c.deltas) write_opaque_png(delta);
        write_file_text("visual.txt", c.list);
        run_result r = run_in_process(run_deltaweld, {"deltaweld", "-o", "out", "visual.txt"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.results, file_exists("out") ? list_directory("out") : names{});
    }
}

// --- Directories left under Shift_JIS byte names ------------------------------

TEST(ByteNamedDirectories, DeltaweldWritesIntoTheDirectoryThatExists) {
    SKIP_UNLESS_POSIX("names in raw bytes: every name is UTF-16");
    scoped_temp_dir dir;
    write_opaque_png("bg.png");
    ASSERT_TRUE(make_directory(diff_sjis));
    write_opaque_png(diff_sjis + "/face.png");
    ASSERT_TRUE(make_directory("out"));
    ASSERT_TRUE(make_directory("out/" + diff_sjis));
    // A code page 932 list: 差分 as the game writes it.
    write_file_text("visual.txt", "bg," + diff_sjis + "/face,1,1\nbg," + diff_sjis + "\\face2,0,0\n");
    write_opaque_png(diff_sjis + "/face2.png");
    for (const std::string& out : {std::string(), std::string("out")}) {
        SCOPED_TRACE(out.empty() ? "current directory" : "-o out");
        std::vector<std::string> args{"deltaweld"};
        if (!out.empty()) args.insert(args.end(), {"-o", out});
        args.push_back("visual.txt");
        run_result r = run_in_process(run_deltaweld, args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        const std::string where = out.empty() ? diff_sjis : out + "/" + diff_sjis;
        EXPECT_TRUE(file_exists(where + "/face.bmp"));
        EXPECT_TRUE(file_exists(where + "/face2.bmp"));
        EXPECT_FALSE(file_exists(out.empty() ? diff_utf8 : out + "/" + diff_utf8));
    }
    // Where no form exists, the directory is made in UTF-8.
    ASSERT_TRUE(make_directory("\xE6\x96\xB0"));
    write_opaque_png("\xE6\x96\xB0/face.png");
    write_file_text("new.txt", "bg,\x90\x56/face,0,0\n");  // 新
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "-o", "fresh", "new.txt"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(names{"\xE6\x96\xB0"}, list_directory("fresh"));
}

TEST(ByteNamedDirectories, PartweldMovesPartsBelowADirectoryOfTheSameForm) {
    SKIP_UNLESS_POSIX("names in raw bytes: every name is UTF-16");
    scoped_temp_dir dir;
    ASSERT_TRUE(make_directory(diff_sjis));
    write_opaque_png(diff_sjis + "/arm.png");
    write_file_bytes("r.assets",
                     build_description(make_description(
                         "hero.png", {diff_sjis + "\\arm.png"},
                         {make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)})})));
    run_result r = run_in_process(run_partweld, {"partweld", "r.assets"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(file_exists("merged/hero+000.bmp"));
    EXPECT_EQ(names{diff_sjis}, list_directory("used"));
    EXPECT_EQ(names{"arm.png"}, list_directory("used/" + diff_sjis));
    EXPECT_EQ(names{}, list_directory(diff_sjis));
}

TEST(PartMoves, AMoveThatFailsLeavesNoDirectoryBehind) {
    SKIP_UNLESS_POSIX("path limit of 4096 bytes (long paths work there)");
    scoped_temp_dir dir;
    // The part's path fits the system's limit; below "used/" it does not,
    // though every directory before its name does: those are made, the move
    // fails, and they must go again.
    std::string part;
    for (int i = 0; i < 20; ++i) {
        part += std::string(200, 'd') + "/";
        ASSERT_TRUE(make_directory(part));
    }
    part += std::string(4093 - part.size() - 4, 'a') + ".png";
    ASSERT_EQ(4093u, part.size());
    write_opaque_png(part);
    write_file_bytes("r.assets",
                     build_description(make_description(
                         "hero.png", {part}, {make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)})})));
    run_result r = run_in_process(run_partweld, {"partweld", "r.assets"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(file_exists("merged/hero+000.bmp"));
    EXPECT_TRUE(file_exists(part));
    EXPECT_FALSE(file_exists("used"));
}

// --- Data names that hold a zero byte ------------------------------------------

TEST(ZeroBytesInDataNames, SheetAndPartNamesAreRefusedWhole) {
    scoped_temp_dir dir;
    write_opaque_png("arm.png");
    write_opaque_png("ar");
    bytes resource = build_description(make_description(
        std::string("hero\0.x", 7), {"arm.png"},
        {make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)}), make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)})}));
    const bytes second = build_description(make_description(
        "s.png", {std::string("ar\0m.png", 8)}, {make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)})}));
    resource.insert(resource.end(), second.begin(), second.end());
    write_file_bytes("r.assets", resource);
    run_result r = run_in_process(run_partweld, {"partweld", "-v", "--offsets", "r.assets"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("r.assets: description at offset 0 has unsafe sheet name hero\\x00.x, skipped\n"
              "merged/s+000.bmp: unsafe part name ar\\x00m.png refused, chip skipped\n"
              "0 files written, 1 frame and 1 description skipped\n",
              r.err);
    EXPECT_EQ(names{}, list_directory("merged"));
    EXPECT_EQ((names{"ar", "arm.png", "merged", "r.assets"}), list_directory("."));
}

TEST(ZeroBytesInDataNames, ListLinesNamingOneAreRefused) {
    scoped_temp_dir dir;
    write_opaque_png("base.png");
    write_opaque_png("fa.png");
    write_file_bytes("visual.txt", text_bytes(std::string("base,fa\0ce,0,0\nba\0se,fa,0,0\nbase,fa,0,0\n", 40)));
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("fa\\x00ce: unsafe output name (absolute or with a \"..\" component), line skipped\n"
              "ba\\x00se: unsafe output name (absolute or with a \"..\" component), line skipped\n",
              r.err);
    EXPECT_TRUE(file_exists("fa.bmp"));  // the last line, whole
}

}  // namespace
