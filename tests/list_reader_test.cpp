// The visual list reader and splitter: line ends, comments, long lines, read
// errors, and the field rules the driver depends on.
#include "deltaweld/list_reader.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_helpers.h"

namespace {

using lines = std::vector<std::string>;

lines read_all_lines(const std::string& content) {
    scoped_temp_dir dir;
    write_file_text("visual.txt", content);
    std::FILE* stream = std::fopen("visual.txt", "rb");
    EXPECT_NE(stream, nullptr);
    lines result;
    if (stream == nullptr) return result;
    for (std::string line = read_list_line(stream); !line.empty(); line = read_list_line(stream)) {
        result.push_back(line);
    }
    std::fclose(stream);
    return result;
}

struct line_case {
    const char* what;
    std::string content;
    lines expected;
};

TEST(ReadListLine, LineEndsCommentsAndBlankLines) {
    const line_case cases[] = {
        {"empty file", "", {}},
        {"only blank lines and comments", "\n# header\n\r\n#a,b,1,2\n\n", {}},
        {"last line without a line end", "a,b,1,2\nc,d,3,4", {"a,b,1,2", "c,d,3,4"}},
        {"CRLF endings", "a,b,1,2\r\nc,d,3,4\r\n", {"a,b,1,2", "c,d,3,4"}},
        {"any mix of trailing CR and LF", "a,b,1,2\r\r\n\n\r\n", {"a,b,1,2"}},
        // A line feed ends the physical line, so the carriage return of an
        // LF CR pair opens the next line; only at the very end does it vanish.
        {"LFCR endings", "a,b,1,2\n\rc,d,3,4\n\r", {"a,b,1,2", "\rc,d,3,4"}},
        {"comment after the fields keeps the blank before it", "a.png,b.png,10,20 # note\n",
         {"a.png,b.png,10,20 "}},
        {"blanks before a comment make a line", "  # indented comment\n", {"  "}},
        {"comment cut before the line end is stripped", "a,b#c\r\n", {"a,b"}},
        {"a leading blank stays", " a.png, b.png,1,2\n", {" a.png, b.png,1,2"}},
    };
    for (const line_case& c : cases) {
        EXPECT_EQ(read_all_lines(c.content), c.expected) << c.what;
    }
}

TEST(ReadListLine, LongPhysicalLineComesInPiecesOfBufferSizeLessOne) {
    const size_t piece = list_line_buffer_size - 1;
    std::string first(piece, 'a');
    std::string second(piece, 'b');
    std::string rest = "ccc";
    EXPECT_EQ(read_all_lines(first + second + rest + "\r\nnext\n"),
              (lines{first, second, rest, "next"}));

    // A line of exactly one piece leaves its line feed for the next read,
    // which is then an empty line and skipped.
    EXPECT_EQ(read_all_lines(first + "\nnext\n"), (lines{first, "next"}));
    // A CR LF split across the piece boundary leaves nothing behind either.
    std::string almost(piece - 1, 'a');
    EXPECT_EQ(read_all_lines(almost + "\r\nnext\n"), (lines{almost, "next"}));
}

TEST(ReadListLine, ReadErrorEndsTheListInsteadOfSpinning) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no directory streams: a directory cannot be opened with fopen";
#else
    scoped_temp_dir dir;
    // Reading a directory stream fails with EISDIR without ever reaching end
    // of file: a reader that retries would never come back. The alarm turns
    // such a hang into a failure.
    std::FILE* stream = std::fopen(".", "r");
    ASSERT_NE(stream, nullptr);
    alarm(20);
    EXPECT_EQ(read_list_line(stream), "");
    EXPECT_TRUE(std::ferror(stream));
    EXPECT_EQ(read_list_line(stream), "");
    alarm(0);
    std::fclose(stream);
#endif
}

TEST(SplitFields, EmptyFieldsCountAndNothingIsTrimmed) {
    struct split_case {
        std::string text;
        std::string delimiter;
        lines expected;
    };
    const split_case cases[] = {
        {"a.png,b.png,10,20", ",", {"a.png", "b.png", "10", "20"}},
        {"a.png,b.png,10", ",", {"a.png", "b.png", "10"}},
        {"a.png,b.png,10,20,", ",", {"a.png", "b.png", "10", "20", ""}},
        {",,", ",", {"", "", ""}},
        {"no delimiter", ",", {"no delimiter"}},
        {"", ",", {""}},
        {" a , b ", ",", {" a ", " b "}},
        {"a::b:c::", "::", {"a", "b:c", ""}},
    };
    for (const split_case& c : cases) {
        EXPECT_EQ(split_fields(c.text, c.delimiter), c.expected) << "[" << c.text << "]";
    }
}

TEST(PositionFromField, ReadsLikeAtolWithinThirtyTwoBits) {
    const int32_t max = std::numeric_limits<int32_t>::max();
    const int32_t min = std::numeric_limits<int32_t>::min();
    const std::pair<std::string, int32_t> cases[] = {
        {"10", 10},           {"20 ", 20},           {"  \t7", 7},
        {"-5", -5},           {"+3", 3},             {"12abc", 12},
        {"abc", 0},           {"", 0},               {"0x1A", 0},
        {"- 4", 0},           {"2147483647", max},   {"-2147483648", min},
        {"2147483648", max},  {"-99999999999", min}, {"99999999999999999999999", max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(position_from_field(c.first), c.second) << "[" << c.first << "]";
    }
}

}  // namespace
