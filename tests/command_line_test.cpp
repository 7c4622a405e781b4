// The command line shared by the three tools: the rule that keeps the old
// argument check, --help, --version, and the option faults, for every tool.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/project_version.h"
#include "deltaweld/deltaweld_run.h"
#include "packsplit/packsplit_run.h"
#include "partweld/partweld_run.h"
#include "support/test_helpers.h"

namespace {

using args = std::vector<std::string>;

struct tool_case {
    const char* name;
    int (*run)(int, char**);
    std::string usage;  // banner and usage line, as the tool has always printed them
    const char* own_option;      // an option only this tool has
    const char* foreign_option;  // another tool's own option
};

const tool_case tools[] = {
    {"packsplit", run_packsplit,
     "packsplit v1.0, coded by velkorn\n\nusage: packsplit <input.dat>\n", "--list",
     "--offsets"},
    {"partweld", run_partweld,
     "partweld v1.01 by velkorn\n\nusage: partweld <resources.assets>\n\n", "--offsets",
     "--list"},
    {"deltaweld", run_deltaweld, "deltaweld, v1.0 by velkorn\n\nusage: deltaweld <visual.txt>\n",
     nullptr, "-l"},
};

TEST(CommandLine, FaultsPrintBannerAndUsageThenTheFaultWithStatusMinusOne) {
    scoped_temp_dir dir;
    for (const tool_case& tool : tools) {
        const struct {
            args arguments;
            std::string fault;  // the line after the usage, if any
        } cases[] = {
            {{}, ""},
            {{"a", "b"}, ""},
            {{"-v"}, ""},                  // options but no input
            {{"-v", "--"}, ""},            // "--" is not an input
            {{"in", "-v"}, ""},            // options come before the input
            {{"--", "a", "b"}, ""},
            {{"-x", "in"}, "unknown option -x\n"},
            {{"--verbose=1", "in"}, "unknown option --verbose=1\n"},
            {{"---", "in"}, "unknown option ---\n"},
            {{"--png", "-q", "in"}, "unknown option -q\n"},
            {{tool.foreign_option, "in"}, std::string("unknown option ") + tool.foreign_option + "\n"},
            {{"-\x1b[31m", "in"}, "unknown option -\\x1B[31m\n"},
            // In a bundle, the letter that is no option; a first letter
            // that is none, the whole argument.
            {{"-vq", "in"}, "unknown option -q\n"},
            {{"-qv", "in"}, "unknown option -qv\n"},
            {{"-v\xC3\xA9", "in"}, "unknown option -v\xC3\xA9\n"},
            {{"-vo"}, "option -o needs a directory\n"},
            {{"-vo", "", "in"}, "option -o needs a directory\n"},
            {{"-o"}, "option -o needs a directory\n"},
            {{"-v", "--output"}, "option --output needs a directory\n"},
            // An empty DIR (an unset variable in "-o $DIR") is no directory.
            {{"-o", "", "in"}, "option -o needs a directory\n"},
            {{"--output", "", "in"}, "option --output needs a directory\n"},
            {{"--output=", "in"}, "option --output needs a directory\n"},
            {{"-o", "out", "-o", "", "in"}, "option -o needs a directory\n"},
            {{"-o", ""}, "option -o needs a directory\n"},
        };
        for (const auto& c : cases) {
            args argv{tool.name};
            argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
            SCOPED_TRACE(std::string(tool.name) + " " + ::testing::PrintToString(c.arguments));
            run_result r = run_in_process(tool.run, argv);
            EXPECT_EQ(r.status, -1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, tool.usage + c.fault);
        }
        EXPECT_EQ(list_directory("."), std::vector<std::string>{}) << "nothing written";
    }
}

// Help teaches: the usage line with [options], what the tool does, its
// options, examples and the manual page; the usage line of a wrong command
// line stays as it always was.
TEST(CommandLine, HelpShowsUsageWhatTheToolDoesOptionsAndExamplesOnStandardOutput) {
    const struct {
        const char* tool;
        const char* usage;  // the banner and the help's usage line
        std::vector<std::string> wanted;
        std::vector<std::string> not_wanted;
    } helps[] = {
        {"packsplit", "packsplit v1.0, coded by velkorn\n\nusage: packsplit [options] <input.dat>\n\n",
         {"Unpacks a game data archive", "-l, --list", "packsplit -o out --png data.dat\n",
          "See man packsplit.\n"},
         {"--offsets", "--keep-going", "--keep-parts"}},
        {"partweld",
         "partweld v1.01 by velkorn\n\nusage: partweld [options] <resources.assets>\n\n",
         {"Assembles every frame", "--offsets", "-k, --keep-going", "--keep-parts",
          "partweld -k --keep-parts sprites.assets\n", "See man partweld.\n"},
         {"--list"}},
        {"deltaweld", "deltaweld, v1.0 by velkorn\n\nusage: deltaweld [options] <visual.txt>\n\n",
         {"Lays each line's delta over its base", "-k, --keep-going",
          "deltaweld -o out --png visual.txt\n", "See man deltaweld.\n"},
         {"--list", "--offsets", "--keep-parts"}},
    };
    for (const auto& h : helps) {
        const tool_case& tool = *std::find_if(std::begin(tools), std::end(tools), [&](const tool_case& t) {
            return std::string(t.name) == h.tool;
        });
        for (const char* help : {"-h", "--help", "-vh"}) {
            SCOPED_TRACE(std::string(tool.name) + " " + help);
            // Help wins over whatever follows, input or not.
            run_result r = run_in_process(tool.run, {tool.name, "-v", help, "in", "more"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            ASSERT_EQ(r.out.compare(0, std::strlen(h.usage), h.usage), 0) << r.out;
            for (const char* option : {"-h, --help", "--version", "-o, --output DIR", "--png",
                                       "-v, --verbose", "\"--\" ends them", "bundled", "examples:"})
                EXPECT_NE(r.out.find(option), std::string::npos) << option;
            for (const std::string& text : h.wanted)
                EXPECT_NE(r.out.find(text), std::string::npos) << text;
            for (const std::string& text : h.not_wanted)
                EXPECT_EQ(r.out.find(text), std::string::npos) << text;
            // Lines fit a terminal of 80 columns.
            size_t start = 0;
            for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
                EXPECT_LE(end - start, 79u) << r.out.substr(start, end - start);
        }
    }
}

TEST(CommandLine, VersionIsTheProjectVersionForEveryTool) {
    // The number CMake's project(VERSION) gives, the same for the three.
    const std::string version = PARTSUITE_VERSION;
    ASSERT_FALSE(version.empty());
    ASSERT_NE(version.find('.'), std::string::npos);
    for (const tool_case& tool : tools) {
        run_result r = run_in_process(tool.run, {tool.name, "--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, std::string(tool.name) + " " + version + "\n");
    }
}

TEST(CommandLine, ProgramsAnswerHelpAndVersionAsChildProcesses) {
    for (const tool_case& tool : tools) {
        run_result version = run_program(tool_path(tool.name), {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(tool.name) + " " PARTSUITE_VERSION "\n");
        run_result unknown = run_program(tool_path(tool.name), {"--bogus", "in"});
        EXPECT_EQ(unknown.status, 255);
        EXPECT_NE(unknown.err.find("unknown option --bogus\n"), std::string::npos);
    }
}

#ifndef _WIN32
// What a tool was asked to print is its whole result: when standard output
// cannot take it, the run says so and fails. "> /dev/null" is the same run
// with an output that takes everything.
TEST(CommandLine, LostHelpAndVersionAreReportedWithStatusMinusOne) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const tool_case& tool : tools) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(tool.name) + " " + option);
            for (const char* sink : {"/dev/full", "/dev/null"}) {
                run_result r = run_program(
                    "sh", {"-c", std::string("exec \"$0\" \"$1\" > ") + sink, tool_path(tool.name),
                           option});
                const bool lost = std::string(sink) == "/dev/full";
                EXPECT_EQ(r.status, lost ? 255 : 0) << sink;
                EXPECT_EQ(r.err,
                          lost ? "Could not write standard output (No space left on device)\n" : "")
                    << sink;
            }
        }
    }
}
#endif

// What read_command_line makes of the arguments that it lets through.
TEST(CommandLine, OptionsAndInputAreReadInOrder) {
    const tool_identity tool{"tool", "", "usage: %s <in>\n",
                             OPTION_LIST | OPTION_OFFSETS | OPTION_KEEP_GOING | OPTION_KEEP_PARTS,
                             "", ""};
    const struct {
        args arguments;
        std::string input, output_dir;
        bool png, verbose, list, offsets, keep_going = false, keep_parts = false;
    } cases[] = {
        {{"in"}, "in", "", false, false, false, false},
        {{"-"}, "-", "", false, false, false, false},  // a lone "-" is a name
        {{"--", "-odd-name.dat"}, "-odd-name.dat", "", false, false, false, false},
        {{"--", "--"}, "--", "", false, false, false, false},
        {{"-o", "out", "in"}, "in", "out", false, false, false, false},
        {{"--output", "-v", "in"}, "in", "-v", false, false, false, false},  // DIR taken as it is
        {{"--output=a/b", "in"}, "in", "a/b", false, false, false, false},
        {{"-o", "x", "-o", "y", "in"}, "in", "y", false, false, false, false},
        {{"--png", "-v", "-l", "--offsets", "in"}, "in", "", true, true, true, true},
        {{"--verbose", "--list", "--", "-v"}, "-v", "", false, true, true, false},
        // Bundled letters, and -o with its value attached or next.
        {{"-vl", "in"}, "in", "", false, true, true, false},
        {{"-lvk", "in"}, "in", "", false, true, true, false, true},
        {{"-oout", "in"}, "in", "out", false, false, false, false},
        {{"-vo", "out", "in"}, "in", "out", false, true, false, false},
        {{"-vloa/b", "in"}, "in", "a/b", false, true, true, false},
        {{"-o-v", "in"}, "in", "-v", false, false, false, false},  // the rest is DIR, as it is
        {{"-k", "--keep-parts", "in"}, "in", "", false, false, false, false, true, true},
        {{"--keep-going", "in"}, "in", "", false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::vector<std::string> storage{"tool"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(&s[0]);
        command_line options;
        int status = 99;
        ASSERT_TRUE(read_command_line(tool, int(argv.size()), argv.data(), options, status));
        EXPECT_EQ(status, 99);
        EXPECT_EQ(options.input.os(), c.input);
        EXPECT_EQ(options.output_dir.os(), c.output_dir);
        EXPECT_EQ(options.png, c.png);
        EXPECT_EQ(options.verbose, c.verbose);
        EXPECT_EQ(options.list, c.list);
        EXPECT_EQ(options.offsets, c.offsets);
        EXPECT_EQ(options.keep_going, c.keep_going);
        EXPECT_EQ(options.keep_parts, c.keep_parts);
    }
}

TEST(CommandLine, OutputNamesGoBelowTheOutputDirectory) {
    // The directory is the user's, as given; the name is a data name, whose
    // separators and code page 932 characters become the system's.
    const struct {
        std::string dir, name, expected;
    } cases[] = {
        {"", "a.txt", "a.txt"},
        {"out", "a.txt", "out/a.txt"},
        {"out/", "a.txt", "out/a.txt"},
        {"/abs/dir", "sub/a.txt", "/abs/dir/sub/a.txt"},
        {"out", "sub\\a.txt", "out/sub/a.txt"},
        // 0x83 0x5C is one double-byte character of the name, not a separator.
        {"out", "\x83\x5C\\a", "out/\xE3\x82\xBD/a"},
        {"zo\xC3\xAB", "\x96\xDA.txt", "zo\xC3\xAB/\xE7\x9B\xAE.txt"},
#ifndef _WIN32
        // On Linux a backslash in the user's own name is a character, and
        // bytes that are no UTF-8 stay as they are.
        {"out\\", "a.txt", "out\\/a.txt"},
        {"back\\slash", "a.txt", "back\\slash/a.txt"},
        {"\x83\x5C", "a", "\x83\x5C/a"},
#else
        {"out\\", "a.txt", "out\\a.txt"},
#endif
    };
    for (const auto& c : cases) {
        command_line options;
        options.output_dir = sys_path::as_given(c.dir);
        EXPECT_EQ(below_output_dir(options, c.name).os(), c.expected) << c.dir;
    }
    command_line png;
    png.png = true;
    EXPECT_STREQ(picture_extension(png), ".png");
    EXPECT_STREQ(picture_extension(command_line()), ".bmp");
}

}  // namespace
