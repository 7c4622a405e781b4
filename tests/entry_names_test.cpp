/*
 * Runs tables of UTF-8 and UTF-16 names through the conversion to CP932 and compares the exact
 * bytes that come out. Both kinds of input follow the same rules: a character CP932 lacks or an
 * ill-formed piece becomes one '+', and the text ends at the first zero. A separate test covers
 * the two length limits, where a character that does not fit is left out whole.
 */
#include "packsplit/entry_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct conversion_case {
    const char* what;
    // A std::string, because one row has a zero byte inside: with its length given,
    // std::string("ab\0cd", 5) holds all five bytes.
    std::string utf8;
    std::string narrow;
};

TEST(Utf8ToAnsi, ConvertsToCp932WithOnePlusPerIllFormedSubpart) {
    // E3 81 can begin a sequence, so it is one subpart and gives one '+'; 80 can never follow E0,
    // so E0 80 80 gives three. Literals such as "a\x80" "b" are split because a hex escape would
    // take the b as another digit.
    const conversion_case cases[] = {
        {"ascii", "model_01.tex", "model_01.tex"},
        {"kanji", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\x93\xFA\x96\x7B\x8C\xEA"},
        {"hiragana and ascii", "\xE3\x81\x82.png", "\x82\xA0.png"},
        {"half-width katakana", "\xEF\xBD\xB1", "\xB1"},
        {"wave dash maps like Windows", "\xE3\x80\x9C", "\x81\x60"},
        {"fullwidth tilde maps like Windows", "\xEF\xBD\x9E", "\x81\x60"},
        {"yen sign becomes a backslash byte", "a\xC2\xA5" "b", "a\\b"},
        {"second byte 0x5C stays", "\xE3\x82\xBD", "\x83\x5C"},
        {"character CP932 lacks", "caf\xC3\xA9", "caf+"},
        {"character outside the BMP", "x\xF0\x9F\x98\x80y", "x+y"},
        {"stray continuation byte", "a\x80" "b", "a+b"},
        {"two stray continuation bytes", "\x80\xBF", "++"},
        {"truncated three-byte sequence is one subpart", "\xE3\x81" "a", "+a"},
        {"truncated sequence at the end", "a\xE3\x81", "a+"},
        {"truncated four-byte sequence", "\xF0\x9F\x98" "z", "+z"},
        {"overlong two-byte form", "\xC0\x80", "++"},
        {"overlong three-byte form", "\xE0\x80\x80", "+++"},
        {"encoded surrogate", "\xED\xA0\x80", "+++"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "++++"},
        {"bytes that never start a sequence", "\xF5\xFF", "++"},
        {"lead byte followed by a new lead", "\xE3\xE3\x81\x82", "+\x82\xA0"},
        {"zero byte ends the name", std::string("ab\0cd", 5), "ab"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_ansi(c.utf8), c.narrow) << c.what;
}

TEST(Utf8ToAnsi, CutsLongTextsAtWholeCharacters) {
    // 4095 bytes of result at most: 3000 kanji would give 6000.
    std::string kanji;
    for (int i = 0; i < 3000; ++i) kanji += "\xE6\x97\xA5";
    std::string narrow = utf8_to_ansi(kanji);
    // A kanji takes two bytes and 4095 is odd: 2047 fit, 2047 * 2 = 4094, and the last byte stays
    // unused.
    EXPECT_EQ(narrow.size(), 4094u);
    EXPECT_EQ(narrow.substr(narrow.size() - 2), "\x93\xFA");

    EXPECT_EQ(utf8_to_ansi(std::string(5000, 'a')), std::string(4095, 'a'));

    // 4095 UTF-16 units at most: a surrogate pair that would be units 4095
    // and 4096 is left out whole.
    EXPECT_EQ(utf8_to_ansi(std::string(4094, 'a') + "\xF0\x9F\x98\x80"), std::string(4094, 'a'));
}

TEST(WideToAnsi, SurrogatesAndTerminator) {
    const struct {
        const char* what;
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {"pair is one character", u"a\U0001F600b", "a+b"},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD83D), u'b'}, "a+b"},
        {"lone high surrogate at the end", std::u16string{u'a', char16_t(0xD83D)}, "a+"},
        {"lone low surrogate", std::u16string{char16_t(0xDE00), u'b'}, "+b"},
        {"two high surrogates", std::u16string{char16_t(0xD83D), char16_t(0xD83D)}, "++"},
        {"replacement character", u"\uFFFD", "+"},
        {"zero unit ends the text", std::u16string{u'a', 0, u'b'}, "a"},
        {"IBM extension code preferred", u"\u2170", "\xFA\x40"},
    };
    for (const auto& c : cases) EXPECT_EQ(wide_to_ansi(c.wide), c.narrow) << c.what;
}

}  // namespace
