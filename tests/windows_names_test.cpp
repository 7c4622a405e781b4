// Names that Windows cannot hold, or that it takes for another file's: the
// Windows build writes such an entry under a name made from it and says so,
// never writes through a device or a stream, and never replaces a file
// whose name is not the output's own; the Linux build writes the names as
// they are (they are valid there).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/message_text.h"
#include "common/output_file.h"
#include "common/platform/platform.h"
#include "packsplit/packsplit_run.h"
#include "partweld/partweld_run.h"
#include "support/archive_builder.h"
#include "support/png_test_files.h"
#include "support/qlz_encoder.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bytes content_of(const std::string& text) { return bytes(text.begin(), text.end()); }

run_result unpack(const std::vector<std::pair<std::string, std::string>>& entries) {
    archive_builder archive;
    for (const auto& e : entries) {
        const bytes text = content_of(e.second);
        archive.entry(e.first, qlz_store(text.data(), text.size(), true));
    }
    write_file_bytes("a.dat", archive.build());
    return run_in_process(run_packsplit, {"packsplit", "-o", "out", "a.dat"});
}

#ifdef _WIN32
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

TEST(WindowsNames, NamesWindowsCannotHoldAreWrittenUnderAMappedName) {
    const struct {
        const char* entry;
        const char* on_windows;  // the file written there, below out/
    } cases[] = {
        {"nul", "_nul"},
        {"CON.txt", "_CON.txt"},
        {"Com1.log", "_Com1.log"},
        {"lpt9", "_lpt9"},
        {"conin$", "_conin$"},
        {"x.", "x_"},
        {"y ", "y_"},
        {"...", "___"},
        {"a.txt:evil", "a.txt_evil"},
        {"ab::$DATA", "ab__$DATA"},
        {"q?.txt", "q_.txt"},
        {"<>|\"*", "_____"},
        {"c\x01" "d", "c_d"},
        {"console.txt", "console.txt"},  // no device name: as it is
        {"com10", "com10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        scoped_temp_dir dir;
        const run_result r = unpack({{c.entry, "text of the entry"}, {"after.txt", "later entry"}});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string written = std::string("out/") + (windows ? c.on_windows : c.entry);
        EXPECT_EQ(read_file_bytes(written), content_of("text of the entry")) << written;
        EXPECT_TRUE(file_exists("out/after.txt")) << "the run goes on";
        const bool mapped = windows && std::string(c.entry) != c.on_windows;
        const std::string message = " (not a Windows file name)\n";
        if (mapped) {
            const std::string said = shown_in_message(std::string("out/") + c.entry) +
                                     ": written as " + written + message;
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find(message), std::string::npos) << r.err;
        }
    }
}

// Every component of a name the tools make is mapped, directories too; a
// name that is only looked up loses its device form alone.
TEST(WindowsNames, EveryComponentIsMappedAndLookupsNeverNameADevice) {
    const struct {
        data_name name;
        platform::name_use use;
        const char* on_windows;
    } cases[] = {
        {"sub/aux", platform::name_use::created, "out/sub/_aux"},
        {"aux/inner.txt", platform::name_use::created, "out/_aux/inner.txt"},
        {"a?/b.", platform::name_use::created, "out/a_/b_"},
        {"./x", platform::name_use::created, "out/./x"},
        {"com1.png", platform::name_use::existing, "out/_com1.png"},
        // From a UTF-8 list: code page 932 has no superscript one.
        {data_name::from_utf8("LPT\xC2\xB9.txt"), platform::name_use::created,
         "out/_LPT\xC2\xB9.txt"},
        {"a?.png", platform::name_use::existing, "out/a?.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.bytes);
        const sys_path joined = platform::below(sys_path("out"), c.name, c.use);
        EXPECT_EQ(joined.os(), windows ? c.on_windows : "out/" + c.name.bytes);
        EXPECT_EQ(joined.shown(), "out/" + c.name.bytes);
        EXPECT_EQ(joined.is_mapped(),
                  windows && c.use == platform::name_use::created && joined.os() != joined.shown());
    }
}

#ifdef _WIN32
// A name the system refuses all the same (here one given as it is, not
// mapped) is an output that is not written: said, refused, the run goes on.
TEST(WindowsNames, ANameTheSystemCannotHoldIsRefusedNotFatal) {
    scoped_temp_dir dir;
    const run_result r = capture_fatal([] {
        output_file out(sys_path::as_given("q?.txt"));
        out.write("x", 1);
        EXPECT_EQ(out.commit(), output_status::refused);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Could not write q?.txt ("), std::string::npos) << r.err;
    EXPECT_EQ(list_directory("."), std::vector<std::string>{});
}

// Two names the file system sees as one: the second output is refused, the
// first file keeps its bytes, and the run goes on (the entry counts as
// skipped, so the status is -1).
TEST(WindowsNames, AnOutputNeverReplacesAFileOfAnotherName) {
    {
        scoped_temp_dir dir;
        const run_result r = unpack({{"A.txt", "first"}, {"a.txt", "second"}, {"z.txt", "last"}});
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.err.find("out/a.txt: would replace out/A.txt, not written\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(read_file_bytes("out/A.txt"), content_of("first"));
        EXPECT_EQ(list_directory("out"), (std::vector<std::string>{"A.txt", "z.txt"}));
    }
    {
        // x and x. are two files once x. is mapped to x_.
        scoped_temp_dir dir;
        const run_result r = unpack({{"x", "plain"}, {"x.", "dotted"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file_bytes("out/x"), content_of("plain"));
        EXPECT_EQ(read_file_bytes("out/x_"), content_of("dotted"));
    }
    {
        // An entry named like an existing file's 8.3 alias.
        scoped_temp_dir dir;
        make_directory("out");
        write_file_text("out/longfilename-precious.txt", "precious");
        wchar_t alias[MAX_PATH] = {};
        ASSERT_NE(GetShortPathNameW(L"out\\longfilename-precious.txt", alias, MAX_PATH), 0u);
        std::wstring wide(alias);
        const std::wstring short_name = wide.substr(wide.find_last_of(L"\\/") + 1);
        if (short_name == L"longfilename-precious.txt") GTEST_SKIP() << "no 8.3 names here";
        const std::string entry(short_name.begin(), short_name.end());  // 8.3 names are ASCII
        const run_result r = unpack({{entry, "overwritten?"}});
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.err.find("would replace out/longfilename-precious.txt, not written\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file_bytes("out/longfilename-precious.txt"), content_of("precious"));
    }
    {
        // The same name again replaces the run's own earlier file, as ever.
        scoped_temp_dir dir;
        const run_result r = unpack({{"same.txt", "one"}, {"same.txt", "two"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file_bytes("out/same.txt"), content_of("two"));
    }
}
#endif

// Bytes that are no code page 932 give the same name on every Windows
// (each such byte a "+"), whatever its code page; Linux keeps the bytes. A
// sheet name of a sprite description is such a name: 0xA0 and 0xFD start
// no character, 0x82 0xA0 is "\xE3\x81\x82".
TEST(WindowsNames, BytesThatAreNoCodePage932HaveOneFixedForm) {
    scoped_temp_dir dir;
    write_test_png_rgba("p.png", 2, 2, std::vector<uint8_t>(16, 200));
    write_file_bytes("res.assets",
                     build_description(make_description(
                         "s\xA0\xFD\x82\xA0.png", {"p.png"},
                         {make_frame(2, 2, {make_chip(0, 0, 0, 0, 0, 2, 2)})})));
#ifdef _WIN32
    // Run again under other code pages (tests/CMakeLists.txt): the name
    // must not change with them.
    if (const char* code_page = std::getenv("PARTSUITE_EXPECTED_CODE_PAGE")) {
        EXPECT_EQ(GetACP(), UINT(std::atoi(code_page)));
    }
#endif
    const run_result r = run_in_process(run_partweld, {"partweld", "--keep-parts", "res.assets"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string expected =
        windows ? "s++\xE3\x81\x82+000.bmp" : "s\xA0\xFD\x82\xA0+000.bmp";
    EXPECT_EQ(list_directory("merged"), std::vector<std::string>{expected});
}

}  // namespace
