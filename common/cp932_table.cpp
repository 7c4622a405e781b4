#include "common/cp932_table.h"

#include <array>

namespace cp932_table {

namespace {

#include "common/cp932_table_data.inc"

constexpr uint16_t none = 0xFFFF;

// Row of the double-byte table for each first byte, or -1.
struct lead_rows {
    std::array<int16_t, 256> row;
    constexpr lead_rows() : row() {
        for (auto& r : row) r = -1;
        for (size_t i = 0; i < sizeof cp932_lead_bytes; ++i) row[cp932_lead_bytes[i]] = int16_t(i);
    }
};
constexpr lead_rows leads;

// The whole encoding table of the Basic Multilingual Plane, built once: the
// first code that decodes to each code point, then iconv's exceptions.
const std::array<uint16_t, 0x10000>& encoding() {
    static const std::array<uint16_t, 0x10000> table = [] {
        std::array<uint16_t, 0x10000> t;
        t.fill(none);
        for (int b = 0; b < 256; ++b)
            if (cp932_single[b] != none && t[cp932_single[b]] == none) t[cp932_single[b]] = uint16_t(b);
        for (size_t i = 0; i < sizeof cp932_lead_bytes; ++i)
            for (int second = 0; second < 256; ++second) {
                uint16_t cp = cp932_double[i][second];
                if (cp != none && t[cp] == none) t[cp] = uint16_t(cp932_lead_bytes[i] << 8 | second);
            }
        for (const auto& exception : cp932_encode_exceptions) t[exception[0]] = exception[1];
        return t;
    }();
    return table;
}

}  // namespace

uint16_t encode(uint32_t code_point) {
    if (code_point > 0xFFFF) return no_code;
    return encoding()[code_point];
}

size_t decode(const uint8_t* bytes, size_t n, uint32_t& code_point) {
    if (n == 0) return 0;
    uint16_t single = cp932_single[bytes[0]];
    if (single != none) {
        code_point = single;
        return 1;
    }
    int row = leads.row[bytes[0]];
    if (row < 0 || n < 2) return 0;
    uint16_t cp = cp932_double[row][bytes[1]];
    if (cp == none) return 0;
    code_point = cp;
    return 2;
}

}  // namespace cp932_table
