// CP932 (Windows Shift_JIS) by table: the converter of the Windows build,
// generated from the C library's iconv so that both builds turn every name
// into the same bytes (Windows' own code page 932 table differs in a few
// characters, U+301C, U+00A5, U+2014 and U+2212 among them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp932_table {

// Value of encode() for a code point that CP932 cannot encode.
constexpr uint16_t no_code = 0xFFFF;

// The code of one code point: a single byte (below 0x100) or a first and a
// second byte (first << 8 | second); no_code when there is none.
uint16_t encode(uint32_t code_point);

// Decodes the character at the start of bytes (n of them). Returns the
// number of bytes it takes (1 or 2) and sets code_point, or 0 when the bytes
// are not a valid CP932 character.
size_t decode(const uint8_t* bytes, size_t n, uint32_t& code_point);

}  // namespace cp932_table
