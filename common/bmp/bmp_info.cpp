#include "common/bmp/bmp_info.h"

#include "common/bmp/bmp_bytes.h"

namespace {

constexpr size_t file_header_size = 14;

// An information-header field at its offset within that header, or 0 when
// the header is too short to hold it.
uint32_t info_field(const uint8_t* data, size_t length, uint32_t header_size, uint32_t offset,
                    uint32_t field_size) {
    if (uint64_t(offset) + field_size > header_size) return 0;
    size_t at = file_header_size + offset;
    return field_size == 2 ? bmp_load_u16(data, length, at) : bmp_load_u32(data, length, at);
}

bmp_header_kind kind_for_size(uint32_t header_size) {
    if (header_size == 12) return bmp_header_kind::os2_core;
    if (header_size < 16) return bmp_header_kind::invalid;
    // 40 bytes is shared by both families; the Windows reading wins, as the
    // two only differ in compression codes 3 and 4.
    bool windows_size = header_size == 40 || header_size == 52 || header_size == 56;
    if (header_size <= 64 && !windows_size) return bmp_header_kind::os2_v2;
    return bmp_header_kind::windows;
}

void read_masks(bmp_info& info, const uint8_t* data, size_t length) {
    bool bit_fields = info.compression == BMP_COMPRESSION_BITFIELDS ||
                      info.compression == BMP_COMPRESSION_ALPHABITFIELDS;
    if (info.kind != bmp_header_kind::windows || !bit_fields) return;
    // The masks that follow a short header: red, green, blue, and alpha too
    // for the alpha variant.
    uint32_t count = info.compression == BMP_COMPRESSION_ALPHABITFIELDS ? 4 : 3;
    // Headers of 52 bytes and more hold the colour masks themselves, of 56
    // and more the alpha mask as well; a shorter one is followed by what it
    // lacks, ahead of the colour table.
    uint64_t after_header = info.palette_offset;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t offset = 40 + 4 * i;
        if (offset + 4 <= info.header_size) {
            info.masks[i] = info_field(data, length, info.header_size, offset, 4);
        } else if (i < count) {
            // Only headers shorter than 56 bytes get here, so the position
            // lies within the first bmp_header_bytes of the file.
            info.masks[i] = bmp_load_u32(data, length, size_t(after_header));
            after_header += 4;
        }
    }
    info.palette_offset = after_header;
}

}  // namespace

bmp_info parse_bmp_headers(const uint8_t* data, size_t length) {
    bmp_info info;
    info.pixel_offset = bmp_load_u32(data, length, 10);
    info.header_size = bmp_load_u32(data, length, 14);
    info.kind = kind_for_size(info.header_size);
    info.palette_offset = file_header_size + uint64_t(info.header_size);

    if (info.kind == bmp_header_kind::os2_core) {
        info.width = bmp_load_u16(data, length, 18);
        info.height = bmp_load_u16(data, length, 20);
        info.bits = bmp_load_u16(data, length, 24);
        info.palette_entry_size = 3;
        return info;
    }
    // Every other family shares the first 40 bytes of the Windows layout.
    // An invalid size is still read that way, so the bit count can be
    // reported the way a plain header would give it.
    uint32_t readable = info.kind == bmp_header_kind::invalid ? 40 : info.header_size;
    info.width = int32_t(info_field(data, length, readable, 4, 4));
    info.height = int32_t(info_field(data, length, readable, 8, 4));
    info.bits = info_field(data, length, readable, 14, 2);
    info.compression = info_field(data, length, readable, 16, 4);
    info.colours_used = info_field(data, length, readable, 32, 4);
    read_masks(info, data, length);
    return info;
}
