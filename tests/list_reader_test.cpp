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

TEST(ReadListLine, ZeroBytesArePartOfTheLine) {
    EXPECT_EQ(read_all_lines(std::string("a\0b,c,1,2\n\0\n", 12)),
              (lines{std::string("a\0b,c,1,2", 9), std::string("\0", 1)}));
}

// What a visual list of the given bytes reads as: its lines, and whether
// its names are UTF-8 once they are read.
struct read_list {
    lines got;
    bool utf8 = false;
};

read_list read_visual_list(const std::string& content, bool regular_file) {
    scoped_temp_dir dir;
    write_file_text("visual.txt", content);
    std::FILE* stream = std::fopen("visual.txt", "rb");
    read_list result;
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot open visual.txt";
        return result;
    }
    visual_list list(stream, regular_file);
    for (std::string line = list.next_line(); !line.empty(); line = list.next_line())
        result.got.push_back(line);
    result.utf8 = list.utf8_names();
    std::fclose(stream);
    return result;
}

TEST(VisualList, UsesUtf8NamesWhenTheListIsUtf8AndNotAllAscii) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string eye = "\xE7\x9B\xAE";  // 目 in UTF-8
    const struct {
        const char* what;
        std::string content;
        lines expected;
        bool file_utf8, pipe_utf8;
    } cases[] = {
        {"ASCII only", "a,b,1,2\n", {"a,b,1,2"}, false, false},
        {"UTF-8", "a," + eye + ",1,2\n", {"a," + eye + ",1,2"}, true, true},
        {"byte-order mark skipped", bom + "a,b,1,2\r\n", {"a,b,1,2"}, false, false},
        {"byte-order mark on a line of its own", bom + "\r\na," + eye + ",1,2\r\n",
         {"a," + eye + ",1,2"}, true, true},
        {"a byte-order mark later is text", "a,b,1,2\n" + bom + "c,d,3,4\n",
         {"a,b,1,2", bom + "c,d,3,4"}, true, true},
        {"code page 932", "a,\x96\xDA,1,2\n", {"a,\x96\xDA,1,2"}, false, false},
        {"non-ASCII only in a comment", "# " + eye + "\na,b,1,2\n", {"a,b,1,2"}, true, true},
        // A file is judged whole; a pipe by its first line that is not ASCII.
        {"UTF-8, then a line that is not", "a," + eye + ",1,2\nc,\x96\xDA,3,4\n",
         {"a," + eye + ",1,2", "c,\x96\xDA,3,4"}, false, true},
        {"ASCII lines, then UTF-8", "a,b,1,2\nc," + eye + ",3,4\n",
         {"a,b,1,2", "c," + eye + ",3,4"}, true, true},
        {"a character cut by the end", "a," + eye.substr(0, 2), {"a," + eye.substr(0, 2)}, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const read_list file = read_visual_list(c.content, true);
        EXPECT_EQ(c.expected, file.got);
        EXPECT_EQ(c.file_utf8, file.utf8);
        const read_list pipe = read_visual_list(c.content, false);
        EXPECT_EQ(c.expected, pipe.got);
        EXPECT_EQ(c.pipe_utf8, pipe.utf8);
    }
}

TEST(VisualList, AFileIsJudgedAcrossItsReads) {
    // Characters of three bytes across every read boundary of the whole-file
    // check, and a bad byte far past the first read.
    std::string body;
    while (body.size() < 200000) body += "a,\xE7\x9B\xAE\xE7\x9B\xAE,1,2\n";
    EXPECT_TRUE(read_visual_list(body, true).utf8);
    for (size_t shift = 0; shift < 3; ++shift)
        EXPECT_TRUE(read_visual_list(std::string(shift, 'x') + body, true).utf8) << shift;
    EXPECT_FALSE(read_visual_list(body + "\xFF\n", true).utf8);
}

TEST(Utf8Text, WellFormedSequencesOnly) {
    EXPECT_TRUE(is_utf8_text("plain"));
    EXPECT_TRUE(is_utf8_text("caf\xC3\xA9 \xE7\x9B\xAE \xF0\x9F\x93\x81"));
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "\xFF", "\x80", "\xC3"})
        EXPECT_FALSE(is_utf8_text(bad)) << bad;
    EXPECT_TRUE(is_utf8_text("\xE7\x9B", true));
    EXPECT_FALSE(is_utf8_text("\xE7\x9B"));
}

}  // namespace
