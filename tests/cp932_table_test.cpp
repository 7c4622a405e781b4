// The CP932 conversion gives the same bytes on every system: the Windows
// build's table against the Linux build's iconv, for every character of the
// Basic Multilingual Plane and every one- and two-byte sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/cp932_table.h"
#include "common/platform/platform.h"
#include "support/sha256.h"
#include "support/test_helpers.h"

namespace {

std::string utf8_of(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string table_code(uint32_t cp) {
    uint16_t code = cp932_table::encode(cp);
    if (code == cp932_table::no_code || cp == 0) return "";
    std::string out;
    if (code >= 0x100) out += char(code >> 8);
    out += char(code & 0xFF);
    return out;
}

// Every conversion the platform layer makes, one record per input: the
// code of each BMP code point, then the UTF-8 of each CP932 sequence of one
// byte and of two bytes ("-" where there is none).
std::string platform_conversions() {
    std::string all;
    for (uint32_t cp = 1; cp < 0x10000; ++cp) {
        std::string out;
        bool encoded = platform::code_point_to_cp932(cp, out);
        std::string via_utf8;
        bool whole = cp >= 0xD800 && cp <= 0xDFFF ? false : platform::utf8_to_cp932(utf8_of(cp), via_utf8);
        // Both ways of encoding agree.
        if (encoded != whole || (encoded && out != via_utf8)) ADD_FAILURE() << std::hex << "U+" << cp;
        all += encoded ? out : "-";
        all += '\n';
    }
    for (uint32_t first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string in(1, char(first));
            if (second >= 0) in += char(second);
            std::string out;
            all += platform::cp932_to_utf8(in, out) ? out : "-";
            all += '\n';
        }
    }
    return all;
}

TEST(Cp932Table, MatchesTheCLibraryForEveryCharacter) {
    SKIP_UNLESS_POSIX("C library iconv to compare the table with (the digest test covers it)");
    for (uint32_t cp = 1; cp < 0x10000; ++cp) {
        std::string expected;
        if (!platform::code_point_to_cp932(cp, expected)) expected.clear();
        ASSERT_EQ(expected, table_code(cp)) << std::hex << "U+" << cp;
    }
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string in(1, char(first));
            if (second >= 0) in += char(second);
            std::string expected;
            bool valid = platform::cp932_to_utf8(in, expected);
            // The table decodes one character at a time: a valid sequence is
            // one two-byte character, or two characters of one byte each.
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data());
            std::string got;
            size_t pos = 0;
            bool table_valid = true;
            while (pos < in.size() && table_valid) {
                uint32_t cp;
                size_t used = cp932_table::decode(bytes + pos, in.size() - pos, cp);
                if (used == 0) table_valid = false;
                else got += utf8_of(cp), pos += used;
            }
            ASSERT_EQ(valid, table_valid) << std::hex << first << " " << second;
            if (valid) {
                ASSERT_EQ(expected, got) << std::hex << first << " " << second;
            }
        }
    }
}

// The digest of every conversion as the Linux build's iconv (glibc) makes
// it. The same digest on Windows proves that its table gives the same bytes.
TEST(Cp932Table, EveryConversionGivesTheSameBytesOnEverySystem) {
    std::string all = platform_conversions();
    EXPECT_EQ("175696d3783bbdd6c9fd7c7ba160d422aa1e0a82207e9627f1ca318fb0f10f80", sha256_hex(reinterpret_cast<const uint8_t*>(all.data()), all.size()));
}

// Where Windows' own code page 932 differs from the C library's, the tools
// follow the C library on both systems.
TEST(Cp932Table, CharactersWhereTheSystemsTablesDiffer) {
    struct row {
        uint32_t cp;
        const char* code;
    };
    for (row r : {row{0x301C, "\x81\x60"}, row{0xFF5E, "\x81\x60"}, row{0x2014, "\x81\x5C"},
                  row{0x2015, "\x81\x5C"}, row{0x2212, "\x81\x7C"}, row{0xFF0D, "\x81\x7C"},
                  row{0x00A5, "\x5C"}, row{0x203E, "\x7E"}, row{0x00A2, "\x81\x91"},
                  row{0x00A3, "\x81\x92"}, row{0x00AC, "\x81\xCA"}, row{0x2016, "\x81\x61"},
                  row{0x2225, "\x81\x61"}, row{0x2170, "\xFA\x40"}}) {
        std::string out;
        ASSERT_TRUE(platform::code_point_to_cp932(r.cp, out)) << std::hex << r.cp;
        EXPECT_EQ(r.code, out) << std::hex << r.cp;
    }
}

}  // namespace
