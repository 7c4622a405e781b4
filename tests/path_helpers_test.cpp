// Path, text and file helpers: the double-byte rule, directory creation,
// formatting and whole-file mapping.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "support/test_helpers.h"

namespace {

struct path_case {
    std::string path, file_name, dir_name, extension, stripped;
};

// 0x95 0x5C is a double-byte character whose second byte is the backslash.
const std::string sjis = "\x95\x5C";

const path_case path_cases[] = {
    {"", "", "./", "", ""},
    {"abc", "abc", "./", "", "abc"},
    {"a/b/c.png", "c.png", "a/b/", ".png", "a/b/c"},
    {"a\\b.c\\d", "d", "a\\b.c\\", "", "a\\b.c\\d"},
    {"dir/", "", "dir/", "", "dir/"},
    {"/x", "x", "/", "", "/x"},
    {"x.tar.gz", "x.tar.gz", "./", ".gz", "x.tar"},
    {".hidden", ".hidden", "./", ".hidden", ""},
    {"dir/.hidden", ".hidden", "dir/", ".hidden", "dir/"},
    {"a.", "a.", "./", ".", "a"},
    {"c.PNG", "c.PNG", "./", ".PNG", "c"},
    {"a/" + sjis, sjis, "a/", "", "a/" + sjis},
    // strip_extension works byte by byte, so here the 0x5C is a separator.
    {"a." + sjis, "a." + sjis, "./", "." + sjis, "a." + sjis},
    {sjis + ".png", sjis + ".png", "./", ".png", sjis},
};

TEST(PathHelpers, TakesPathsApartUnderTheDoubleByteRule) {
    for (const path_case& c : path_cases) {
        SCOPED_TRACE("path [" + c.path + "]");
        EXPECT_EQ(c.file_name, file_name_of(c.path));
        EXPECT_EQ(c.dir_name, dir_name_of(c.path));
        EXPECT_EQ(c.extension, extension_of(c.path));
        EXPECT_EQ(c.stripped, strip_extension(c.path));
    }
}

TEST(PathHelpers, LeadByteRanges) {
    for (int b = 0; b < 256; ++b) {
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
        EXPECT_EQ(lead, is_sjis_lead_byte(uint8_t(b))) << "byte " << b;
    }
    // A lead byte as the last byte stands alone: the separator before it counts.
    EXPECT_EQ("\x95", file_name_of("a/\x95"));
}

TEST(ToLowerSjis, LowersOnlyAsciiLettersOutsideDoubleByteCharacters) {
    EXPECT_EQ("abc.png", to_lower_sjis("ABC.PNG"));
    EXPECT_EQ("\x83\x41", to_lower_sjis("\x83\x41"));      // second byte is "A"
    EXPECT_EQ("\x83\x41z", to_lower_sjis("\x83\x41Z"));    // scanning resumes after it
    EXPECT_EQ("\xB1\xDF\x80\xF0q", to_lower_sjis("\xB1\xDF\x80\xF0Q"));
    EXPECT_EQ("\xA0\xC1\xFFq", to_lower_sjis("\xA0\xC1\xFFQ"));
    EXPECT_EQ("a\x95", to_lower_sjis("A\x95"));  // a trailing lead byte stands alone
}

TEST(FormatString, FormatsWithoutAFixedBuffer) {
    EXPECT_EQ("+007.bmp", format_string("+%03d.bmp", 7));
    EXPECT_EQ("+1234.bmp", format_string("+%03d.bmp", 1234));
    std::string long_text(10000, 'x');
    EXPECT_EQ("<" + long_text + ">", format_string("<%s>", long_text.c_str()));
    EXPECT_EQ("a", format_string("a%cb", 0));  // up to the first zero byte
}

TEST(FormatString, UnformattableTextGivesTheEmptyString) {
    SKIP_UNLESS_POSIX("printf failure for a wide character outside the locale: its C runtime drops the character");
    // A wide character that the "C" locale cannot encode makes the C
    // library's measuring call fail.
    const wchar_t hiragana[] = {0x3042, 0};
    EXPECT_EQ("", format_string("x%lsy", hiragana));
}

TEST(MakeParentDirs, CreatesEveryDirectoryBeforeASeparator) {
    scoped_temp_dir dir;
    make_parent_dirs("merged/");
    EXPECT_TRUE(is_directory("merged"));

    make_parent_dirs("used/a/b.png");
    EXPECT_TRUE(is_directory("used/a"));
    EXPECT_FALSE(file_exists("used/a/b.png"));

    // A data name's backslashes are separators once it is joined.
    make_parent_dirs(platform::below(sys_path(), "win\\style\\c.png", platform::name_use::created));
    EXPECT_TRUE(is_directory("win/style"));

    make_parent_dirs("a//b/c");
    EXPECT_TRUE(is_directory("a/b"));
    EXPECT_FALSE(file_exists("a/b/c"));

    // Begins with a separator: the first attempt uses the empty name.
    make_parent_dirs(sys_path::as_given(dir.path() + "/abs/x"));
    EXPECT_TRUE(is_directory("abs"));

    EXPECT_EQ((std::vector<std::string>{"a", "abs", "merged", "used", "win"}),
              list_directory("."));
}

TEST(MakeParentDirs, CreatesNothingWithoutARealSeparator) {
    scoped_temp_dir dir;
    make_parent_dirs("plain.png");
    // A data name's 0x5C inside a double-byte character is none once joined.
    make_parent_dirs(platform::below(sys_path(), "x" + sjis + "y", platform::name_use::created));
    make_parent_dirs("");
    EXPECT_TRUE(list_directory(".").empty());
}

// How much of the path limit the current directory takes where the system
// counts it. Under Wine a path reaches Linux through the prefix's drive
// links ("PREFIX/dosdevices/z:/tmp/..."), so the prefix and wherever the
// clone sits count too; elsewhere a relative path is measured alone.
size_t path_limit_taken_by_current_directory() {
#ifdef _WIN32
    using unix_name_of = char*(__cdecl*)(const wchar_t*);
    const auto wine_unix_name = reinterpret_cast<unix_name_of>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (wine_unix_name == nullptr) return 0;  // real Windows: long paths have no such limit
    std::vector<wchar_t> cwd(32768);
    GetCurrentDirectoryW(DWORD(cwd.size()), cwd.data());
    char* unix_name = wine_unix_name(cwd.data());
    if (unix_name == nullptr) return 0;
    size_t taken = std::strlen(unix_name) + 1;
    HeapFree(GetProcessHeap(), 0, unix_name);
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::string prefix_dir = prefix != nullptr && *prefix != '\0'
                                       ? std::string(prefix)
                                       : std::string(home != nullptr ? home : "") + "/.wine";
    return taken + prefix_dir.size() + std::strlen("/dosdevices/z:");
#else
    return 0;
#endif
}

TEST(MakeParentDirs, HandlesPathsLongerThan4096Bytes) {
    scoped_temp_dir dir;
    const std::string component = std::string(99, 'd') + "/";
    std::string path;
    for (int i = 0; i < 50; ++i) path += component;
    path += "file.bmp";
    ASSERT_GT(path.size(), 4096u);
    make_parent_dirs(sys_path::as_given(path));
    // The operating system refuses the deepest names (they exceed its own
    // path limit); everything up to that limit exists.
    const size_t taken = path_limit_taken_by_current_directory();
    const size_t room = 4095 - taken;
    const size_t within = std::min<size_t>(40, room / component.size());
    ASSERT_GE(within, 20u) << "the current directory's path leaves too little room";
    std::string within_limit;
    for (size_t i = 0; i < within; ++i) within_limit += component;
    EXPECT_TRUE(is_directory(within_limit)) << within << " components below a directory of " << taken
                                            << " bytes as the system counts them";
}

TEST(MapWholeFile, MapsTheWholeFile) {
    scoped_temp_dir dir;
    write_file_text("data.bin", "hello, mapping");
    const uint8_t* start = nullptr;
    uint64_t size = 0;
    map_whole_file("data.bin", &start, &size);
    ASSERT_EQ(14u, size);
    EXPECT_EQ("hello, mapping", std::string(reinterpret_cast<const char*>(start), size));

    write_file_text("empty.bin", "");
    map_whole_file("empty.bin", &start, &size);
    EXPECT_EQ(nullptr, start);
    EXPECT_EQ(0u, size);
}

TEST(MapWholeFile, FilesOf4GiBAndMoreAreMappedWhole) {
    scoped_temp_dir dir;
    const uint64_t size_wanted = (uint64_t(1) << 32) + 16;
    {
        FILE* f = std::fopen("big.bin", "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(0, ftruncate(fileno(f), off_t(size_wanted - 1)));
        ASSERT_EQ(0, std::fseek(f, 0, SEEK_END));
        std::fputc('Z', f);
        std::fclose(f);
    }
    const uint8_t* start = nullptr;
    uint64_t size = 0;
    map_whole_file("big.bin", &start, &size);
    ASSERT_EQ(size_wanted, size);
    EXPECT_EQ('Z', start[size - 1]);
    EXPECT_EQ(0, start[size_wanted - 17]);  // past the low 32 bits
}

TEST(MapWholeFile, UnopenableFilesEndTheProcess) {
    scoped_temp_dir dir;
    ASSERT_TRUE(make_directory("sub"));
    struct case_row {
        const char* path;
        const char* line;
    } rows[] = {
        {"missing.bin", "Could not memory map missing.bin (2).\n"},
        {"sub", "Could not memory map sub (21).\n"},
    };
    for (const case_row& row : rows) {
        run_result r = capture_fatal([&] {
            const uint8_t* start = nullptr;
            uint64_t size = 0;
            map_whole_file(sys_path::as_given(row.path), &start, &size);
        });
        EXPECT_EQ(-1, r.status) << row.path;
        EXPECT_EQ(row.line, r.err);
    }
}

}  // namespace
