// Entry names of an archive are UTF-8; the file system takes narrow names in
// CP932 (Windows Shift_JIS). These turn one into the other.
#pragma once

#include <string>

// UTF-8 text, up to its first zero byte, to CP932. Each maximal ill-formed
// subpart of the UTF-8 becomes U+FFFD (one per subpart), which CP932 lacks,
// so it comes out as "+". At most 4095 UTF-16 units are converted; a longer
// text is cut before the first character that does not fit.
std::string utf8_to_ansi(const std::string& utf8);

// UTF-16 text, up to its first zero unit, to CP932. Every character CP932
// lacks, and every lone surrogate, becomes "+". The result holds at most 4095
// bytes; a longer one is cut before the first character that does not fit.
std::string wide_to_ansi(const std::u16string& wide);

// An entry's name as the tools hold it: utf8_to_ansi of the record's name,
// with its zero bytes kept (the pieces between them converted one by one),
// so that a name holding one is seen whole, shown whole and refused, never
// cut short into another entry's name.
std::string entry_name_from_record(const std::string& utf8);
