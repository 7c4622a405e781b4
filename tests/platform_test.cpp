// The platform layer's Windows behaviours that the tools rely on.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <thread>

#include "common/platform/platform.h"
#include "common/safe_names.h"
#include "common/sjis.h"
#include "support/test_helpers.h"

namespace {

// A data name joined below the current directory, as a lookup joins it.
sys_path data_path(const std::string& name) {
    return platform::below(sys_path(), name, platform::name_use::existing);
}

// The search as a lookup makes it: in the directory of the name's directory
// part, for its file-name part. The name compared, or "" when none matches.
std::string first_match(const std::string& name, bool any_suffix) {
    const size_t sep = last_separator_sjis(name);
    const sys_path dir = sep == std::string::npos ? sys_path() : data_path(name.substr(0, sep + 1));
    const std::string prefix = sep == std::string::npos ? name : name.substr(sep + 1);
    platform::listed_name found;
    return platform::find_first_match(dir, prefix, any_suffix, found) ? found.name : "";
}

}  // namespace

TEST(PlatformFiles, OpeningADirectoryAsAFileFails) {
    scoped_temp_dir dir;
    ASSERT_TRUE(make_directory("sub"));
    EXPECT_EQ(-1, platform::open_read("sub"));
    EXPECT_EQ(EISDIR, platform::errno_value());
    EXPECT_FALSE(platform::can_open_read("sub"));
}

TEST(PlatformFiles, BackslashIsASeparatorExceptInsideDoubleByteCharacters) {
    EXPECT_EQ("chara/arm.png", data_path("chara\\arm.png").os());
    // 0x83 0x5C is ソ; the name reaches the file system in UTF-8.
    EXPECT_EQ("\xE3\x82\xBD/a", data_path("\x83\x5C\\a").os());
    scoped_temp_dir dir;
    ASSERT_TRUE(make_directory("chara"));
    write_file_text("chara/arm.png", "x");
    EXPECT_TRUE(platform::can_open_read(data_path("chara\\arm.png")));
    // Messages show the name as the data holds it, in UTF-8.
    EXPECT_EQ("\xE3\x82\xBD\\a", data_path("\x83\x5C\\a").shown());
}

TEST(PlatformSearch, MatchesCaseInsensitivelyAndPicksADeterministicWinner) {
    scoped_temp_dir dir;
    for (const char* n : {"Arm+x1y2.png", "arm+x3y4.png", "arm.bmp", "ARMOUR.png"})
        write_file_text(n, "x");
    // Upper-cased order: "ARM+X1Y2.PNG" == "ARM+X3Y4.PNG"? no: '1' < '3'.
    EXPECT_EQ("Arm+x1y2.png", first_match("arm+x", true));
    EXPECT_EQ("arm.bmp", first_match("./ARM.", true));
    EXPECT_EQ("arm.bmp", first_match("ARM.BMP", false));
    EXPECT_EQ("", first_match("arm", false));
    EXPECT_EQ("", first_match("leg.", true));
    EXPECT_EQ("", first_match("missing_dir/arm.", true));
}

TEST(PlatformSearch, TiesAfterUpperCasingGoToRawByteOrder) {
    SKIP_UNLESS_POSIX("two names that differ only in letter case (its file systems ignore case)");
    scoped_temp_dir dir;
    write_file_text("a.png", "x");
    write_file_text("A.png", "x");
    EXPECT_EQ("A.png", first_match("a.", true));
}

TEST(PlatformSearch, DoubleByteCharactersCompareExactly) {
    scoped_temp_dir dir;
    // 0x83 0x41 must not match 0x83 0x61 although 0x41 is the code of "A".
    write_file_text("\x83\x61.png", "x");
    EXPECT_EQ("", first_match("\x83\x41.", true));
    write_file_text("\x83\x41.png", "x");
    EXPECT_EQ("\x83\x41.png", first_match("\x83\x41.", true));
}

TEST(PlatformSearch, WildcardBytesInTheNameAreLiteral) {
    scoped_temp_dir dir;
    write_file_text("arm.png", "x");
    write_file_text("leg.png", "x");
    for (const char* prefix : {"*", "*.png", "a*", "?rm.png", "arm.p?g"}) {
        EXPECT_EQ("", first_match(prefix, false)) << prefix;
        EXPECT_EQ("", first_match(prefix, true)) << prefix;
    }
    // Windows file names cannot hold "*".
    if (!posix_system) return;
    write_file_text("*.png", "x");
    EXPECT_EQ("*.png", first_match("*", true));
    EXPECT_EQ("*.png", first_match("*.PNG", false));
}

TEST(PlatformSearch, OnlyRegularFilesAndLinksToThemAreCandidates) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs, and symbolic links need privileges";
#else
    scoped_temp_dir dir;
    // Each would win the search by name order if it were a candidate.
    ASSERT_EQ(0, mkfifo("a0.png", 0666));
    ASSERT_TRUE(make_directory("a1.png"));
    ASSERT_EQ(0, symlink("a1.png", "a2.png"));      // to a directory
    ASSERT_EQ(0, symlink("missing", "a3.png"));     // dangling
    ASSERT_EQ(0, symlink("/dev/null", "a4.png"));   // to a device
    write_file_text("real.png", "x");
    ASSERT_EQ(0, symlink("real.png", "a5.png"));
    write_file_text("a6.png", "x");
    EXPECT_EQ("a5.png", first_match("a", true));
    for (const char* name : {"a0.png", "a1.png", "a2.png", "a3.png", "a4.png"}) {
        EXPECT_EQ("", first_match(name, false)) << name;
        EXPECT_FALSE(platform::can_open_read(sys_path::as_given(name))) << name;
    }
#endif
}

TEST(PlatformFiles, OpeningNeverWaitsForAFifoWriter) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    scoped_temp_dir dir;
    ASSERT_EQ(0, mkfifo("pipe", 0666));
    // Without O_NONBLOCK this open would wait forever for a writer.
    EXPECT_EQ(-1, platform::open_read("pipe"));
    EXPECT_EQ(platform::not_a_regular_file, platform::errno_value());
    EXPECT_EQ("Not a regular file", platform::error_text(platform::errno_value()));
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(platform::map_file_readonly("pipe", data, size));
    // A sequential reader may take a pipe, and reads what its writer writes,
    // however late the writer comes.
    std::thread writer([] {
        int out = open("pipe", O_WRONLY);  // waits for the reader
        if (out < 0) return;
        usleep(20000);
        ssize_t put = write(out, "x", 1);
        (void)put;
        close(out);
    });
    int fd = platform::open_sequential_read("pipe");
    ASSERT_GE(fd, 0);
    char got[2] = {};
    EXPECT_EQ(1, platform::read_fully(fd, got, 2));
    EXPECT_EQ('x', got[0]);
    platform::close_file(fd);
    writer.join();
    EXPECT_EQ(-1, platform::open_sequential_read("."));
    EXPECT_EQ(EISDIR, platform::errno_value());
#endif
}

TEST(PlatformFiles, ReplacingRenameReplacesTheNameNotWhatItLeadsTo) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs, and symbolic links need privileges";
#else
    scoped_temp_dir dir;
    write_file_text("kept", "user's file");
    ASSERT_EQ(0, symlink("kept", "link"));
    ASSERT_EQ(0, mkfifo("fifo", 0666));
    for (const char* target : {"link", "fifo"}) {
        write_file_text("new", target);
        ASSERT_TRUE(platform::rename_replacing("new", sys_path::as_given(target))) << target;
        EXPECT_EQ(target, read_file_text(target));
    }
    EXPECT_EQ("user's file", read_file_text("kept"));
#endif
}

TEST(PlatformRename, NeverReplacesAnExistingTarget) {
    scoped_temp_dir dir;
    write_file_text("a", "new");
    write_file_text("b", "old");
    EXPECT_FALSE(platform::rename_no_replace("a", "b"));
    EXPECT_EQ("old", read_file_text("b"));
    EXPECT_EQ("new", read_file_text("a"));
    EXPECT_TRUE(platform::rename_no_replace("a", "c"));
    EXPECT_FALSE(file_exists("a"));
    EXPECT_EQ("new", read_file_text("c"));
}

TEST(PlatformMapping, EmptyFileGivesAnEmptyRange) {
    scoped_temp_dir dir;
    write_file_text("empty", "");
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint64_t size = 99;
    ASSERT_TRUE(platform::map_file_readonly("empty", data, size));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
    EXPECT_FALSE(platform::map_file_readonly("missing", data, size));
}

TEST(PlatformText, Cp932UsesTheCLibraryTable) {
    struct row { uint32_t cp; const char* expected; };
    for (row r : {row{0x3042, "\x82\xA0"}, row{0x301C, "\x81\x60"}, row{0xFF5E, "\x81\x60"},
                  row{0x2212, "\x81\x7C"}, row{0x00A5, "\x5C"}, row{0x2170, "\xFA\x40"},
                  row{'A', "A"}}) {
        std::string out;
        ASSERT_TRUE(platform::code_point_to_cp932(r.cp, out)) << std::hex << r.cp;
        EXPECT_EQ(r.expected, out) << std::hex << r.cp;
    }
    std::string out;
    EXPECT_FALSE(platform::code_point_to_cp932(0xFFFD, out));
    EXPECT_FALSE(platform::code_point_to_cp932(0x1F600, out));
    EXPECT_FALSE(platform::code_point_to_cp932(0xD800, out));
}

TEST(SafeNames, RefusesAbsoluteNamesAndParentComponents) {
    struct row { const char* name; bool unsafe; };
    for (row r : {row{"a.png", false}, row{"dir/a.png", false}, row{"..a", false},
                  row{"a..", false}, row{"./a", false}, row{"", false},
                  row{"/etc/passwd", true}, row{"\\x", true}, row{"C:x", true},
                  row{"..", true}, row{"../a", true}, row{"a/../b", true},
                  row{"a\\..\\b", true}, row{"a/..", true},
                  // 0x95 0x5C is one double-byte character, not a separator.
                  row{"\x95\x5C..", false},
                  // "/" is never a second byte: the system sees ".." here.
                  row{"a\x87/../x", true}}) {
        EXPECT_EQ(r.unsafe, is_unsafe_name(r.name)) << r.name;
    }
}

// --- What the Windows build must do beyond the plain calls -------------------

TEST(PlatformFiles, NamesLongerThan260CharactersWork) {
    scoped_temp_dir dir;
    const std::string component = std::string(90, 'd') + "/";
    std::string deep;
    for (int i = 0; i < 4; ++i) {
        deep += component;
        platform::make_directory(sys_path::as_given(deep));
    }
    const std::string name = deep + std::string(60, 'f') + ".png";
    ASSERT_GT(name.size(), 260u);
    int fd = platform::create_new(sys_path::as_given(name));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::write_fully(fd, "long", 4));
    ASSERT_TRUE(platform::close_checked(fd));
    EXPECT_TRUE(platform::can_open_read(sys_path::as_given(name)));
    EXPECT_EQ(std::string(60, 'f') + ".png", first_match(deep + "FFF", true));
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(platform::map_file_readonly(sys_path::as_given(name), data, size));
    EXPECT_EQ(std::string("long"), std::string(reinterpret_cast<const char*>(data), size_t(size)));
    EXPECT_TRUE(platform::rename_no_replace(sys_path::as_given(name), sys_path::as_given(deep + "moved.png")));
    EXPECT_TRUE(platform::can_open_read(sys_path::as_given(deep + "moved.png")));
    EXPECT_FALSE(platform::can_open_read(sys_path::as_given(name)));
}

TEST(PlatformRename, NoReplaceMoveRefusesATargetThatDiffersOnlyInCase) {
    if (posix_system) GTEST_SKIP() << "letter case in names follows the file system: Linux keeps it";
    scoped_temp_dir dir;
    write_file_text("a", "new");
    write_file_text("b", "old");
    EXPECT_FALSE(platform::rename_no_replace("a", "B"));
    EXPECT_EQ("old", read_file_text("b"));
    EXPECT_EQ("new", read_file_text("a"));
}

TEST(PlatformFiles, IdentityIsTheSameForTheSameFileOnly) {
    scoped_temp_dir dir;
    write_file_text("one", "1");
    write_file_text("two", "2");
    ASSERT_TRUE(make_directory("sub"));
    platform::file_identity one, again, two;
    ASSERT_TRUE(platform::identity_of("one", one));
    ASSERT_TRUE(platform::identity_of("sub/../one", again));
    ASSERT_TRUE(platform::identity_of("two", two));
    EXPECT_TRUE(one == again);
    EXPECT_FALSE(one == two);
    EXPECT_FALSE(platform::identity_of("missing", two));
}

// The tools take their file from the command line of a real program; a
// Japanese name arrives whole on any system (on Windows through the wide
// command line, whatever the ANSI code page).
TEST(PlatformNames, JapaneseNameOnTheCommandLineReachesTheTool) {
    scoped_temp_dir dir;
    const std::string list_utf8 = "\xE4\xB8\x80\xE8\xA6\xA7.txt";  // 一覧.txt
    run_result missing = run_program(tool_path("deltaweld"), {list_utf8});
    EXPECT_EQ(255, missing.status);
    EXPECT_EQ("Could not open " + list_utf8 + " (No such file or directory)\n", missing.err);
    write_file_text(list_utf8, "");
    run_result found = run_program(tool_path("deltaweld"), {list_utf8});
    EXPECT_EQ(0, found.status) << found.err;
    EXPECT_EQ("", found.err);
}

#ifdef _WIN32
// The system's own pattern search also matches the short 8.3 names that
// Windows (and Wine) make up for long names; the tools' search never does.
TEST(PlatformSearch, ShortNamesNeverMatch) {
    scoped_temp_dir dir;
    write_file_text("Arm+x1y2.png", "x");
    wchar_t short_name[MAX_PATH];
    DWORD n = GetShortPathNameW(L"Arm+x1y2.png", short_name, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || std::wstring(short_name) == L"Arm+x1y2.png")
        GTEST_SKIP() << "no short name made here";
    std::string short_ascii(short_name, short_name + n);
    EXPECT_EQ("", first_match(short_ascii, false)) << short_ascii;
    EXPECT_EQ("", first_match(short_ascii.substr(0, short_ascii.find('~') + 1), true));
    EXPECT_EQ("Arm+x1y2.png", first_match("arm+x", true));
}
#endif
