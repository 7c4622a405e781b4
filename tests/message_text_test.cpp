/*
 * Pins how text is made fit for a message: a table pairs raw names with the exact bytes to be
 * shown, and a sweep over all 256 byte values checks that no control byte gets through and how far
 * the text grows.
 */
#include "common/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownInMessage, ControlBytesBecomeHexAndEverythingElseStays) {
    const struct {
        const char* what;
        // A std::string, not a C string, so that the case with a zero byte keeps what follows it.
        std::string text;
        std::string shown;
    } cases[] = {
        {"empty", "", ""},
        {"plain name", "bg01+x64y0.png", "bg01+x64y0.png"},
        {"line feed that would start a forged message", "../x\nin.dat: entry FAKE: all fine",
         "../x\\x0Ain.dat: entry FAKE: all fine"},
        {"carriage return", "a\rb", "a\\x0Db"},
        {"escape sequence, upper-case hex", "\x1B[2J\x1B]0;t\x07", "\\x1B[2J\\x1B]0;t\\x07"},
        {"zero byte inside the text", std::string("a\0b", 3), "a\\x00b"},
        {"lowest and highest control bytes", "\x01\x1F", "\\x01\\x1F"},
        {"delete", "x\x7Fy", "x\\x7Fy"},
        {"space and tilde stay", " ~", " ~"},
        {"backslash separators stay", "sub\\..\\p.png", "sub\\..\\p.png"},
        // ソ is 0x83 0x5C, 日 0x93 0xFA: shown in UTF-8.
        {"Shift_JIS with a 0x5C second byte in UTF-8", "\x83\x5C\x93\xFA.png",
         "\xE3\x82\xBD\xE6\x97\xA5.png"},
        {"half-width katakana in UTF-8", "\xB1\xDD", "\xEF\xBD\xB1\xEF\xBE\x9D"},
        {"control byte in valid Shift_JIS", "\x88\x9F\n", "\xE4\xBA\x9C\\x0A"},
        {"bytes that are not Shift_JIS stay", "\x80\x9F\xA0\xFF", "\x80\x9F\xA0\xFF"},
        {"control byte after a lead byte is still escaped", "\x81\x0A", "\x81\\x0A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown_in_message(c.text), c.shown);
    }
}

TEST(ShownInMessage, NoControlByteSurvivesAnyOfTheByteValues) {
    // Taken together these bytes are not valid Shift_JIS, so none is converted to UTF-8 and the
    // final size is exact: 256 + 99 = 355.
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    const std::string shown = shown_in_message(all);
    for (char c : shown) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20.
        unsigned char b = static_cast<unsigned char>(c);
        EXPECT_FALSE(b < 0x20 || b == 0x7F) << int(b);
    }
    // 33 control bytes grow by three characters each.
    EXPECT_EQ(shown.size(), 256u + 33u * 3u);
}

}  // namespace
