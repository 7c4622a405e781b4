// The header fields of a BMP file, read from its first bytes, for the three
// header families: the 12-byte OS/2 1.x core header, the OS/2 2.x header
// (16 to 64 bytes, where compression 3 and 4 mean Huffman 1D and RLE24) and
// the Windows headers (40, 52, 56, 108, 124 bytes and any other size).
#pragma once

#include <cstddef>
#include <cstdint>

enum class bmp_header_kind { os2_core, os2_v2, windows, invalid };

// Compression codes of the information header.
enum : uint32_t {
    BMP_COMPRESSION_NONE = 0,
    BMP_COMPRESSION_RLE8 = 1,
    BMP_COMPRESSION_RLE4 = 2,
    BMP_COMPRESSION_BITFIELDS = 3,  // OS/2 2.x: Huffman 1D
    BMP_COMPRESSION_JPEG = 4,       // OS/2 2.x: RLE24
    BMP_COMPRESSION_PNG = 5,
    BMP_COMPRESSION_ALPHABITFIELDS = 6,
};

struct bmp_info {
    bmp_header_kind kind = bmp_header_kind::invalid;
    uint32_t header_size = 0;
    uint32_t pixel_offset = 0;
    int64_t width = 0;   // as stored; negative widths are kept for the caller to judge
    int64_t height = 0;  // negative: rows stored top-down
    uint32_t bits = 0;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    // Red, green, blue and alpha masks for the bit-field forms; 0 when the
    // file gives none.
    uint32_t masks[4] = {0, 0, 0, 0};
    uint64_t palette_offset = 0;
    uint32_t palette_entry_size = 4;  // 3 for the OS/2 core header
};

// Bytes of the file's start that parse_bmp_headers may look at: the file
// header, the longest information header and four masks behind it.
constexpr size_t bmp_header_bytes = 14 + 124 + 16;

// Reads the fields from the file's first bytes (length of them present;
// missing bytes count as 0). Information-header fields that lie beyond the
// header's own size count as 0, so a short OS/2 2.x header does not take
// colour-table bytes for its compression or colour count.
bmp_info parse_bmp_headers(const uint8_t* data, size_t length);
