/*
 * Maps the compression code, header family and bit count to one decoding and a result pixel size,
 * or to a refusal text. choose_bmp_form branches on the code and hands over to a helper that
 * checks the bit count, and the first failure ends the choice. The form is meaningful only when
 * true is returned, since a refusal can leave a partly filled layout behind.
 */
#include "common/bmp/bmp_form.h"

namespace {

std::string bits_text(uint32_t bits) { return std::to_string(bits) + "-bit pixels"; }

bool choose_uncompressed(const bmp_info& info, bmp_form& form, std::string& reason) {
    switch (info.bits) {
    case 1:
    case 2:
    case 4:
        form.decoding = bmp_decoding::packed_indices;
        // One byte per index whatever the packed width; this also makes indexed() true, which
        // sends the picture through the reader's palette steps.
        form.bytes_per_pixel = 1;
        return true;
    case 8:
    case 16:  // 5-5-5, kept as the file stores it
    case 24:
    case 32:
        form.decoding = bmp_decoding::stored;
        // 8 bits gives 1 and so counts as indexed too, while 16, 24 and 32 give 2, 3 and 4.
        form.bytes_per_pixel = info.bits / 8;
        return true;
    default:
        reason = bits_text(info.bits);
        return false;
    }
}

bool choose_bit_fields(const bmp_info& info, bmp_form& form, std::string& reason) {
    if (info.bits != 16 && info.bits != 32) {
        reason = "bit fields with " + bits_text(info.bits);
        return false;
    }
    // Runs ahead of the 5-5-5 test below, so the layout is filled even when the rows end up being
    // stored as they are.
    if (!make_bitfield_layout(info.masks, info.bits, form.layout, reason)) return false;
    const uint32_t* m = info.masks;
    if (info.bits == 16 && m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F && m[3] == 0) {
        // The default 16-bit layout: the same bytes as an uncompressed file.
        form.decoding = bmp_decoding::stored;
        form.bytes_per_pixel = 2;
        return true;
    }
    form.decoding = bmp_decoding::bit_fields;
    form.bytes_per_pixel = form.layout.has_alpha() ? 4 : 3;
    return true;
}

// bits is the depth the compression code demands and info.bits the one the header states; RLE8
// with 4-bit pixels is refused here.
bool choose_rle(const bmp_info& info, uint32_t bits, bmp_form& form, std::string& reason) {
    if (info.bits != bits) {
        reason = "RLE" + std::to_string(bits) + " compression with " + bits_text(info.bits);
        return false;
    }
    form.decoding = bits == 8 ? bmp_decoding::rle8 : bmp_decoding::rle4;
    form.bytes_per_pixel = 1;
    return true;
}

}  // namespace

bool choose_bmp_form(const bmp_info& info, bmp_form& form, std::string& reason) {
    form = bmp_form();
    if (info.kind == bmp_header_kind::invalid) {
        reason = "header size " + std::to_string(info.header_size);
        return false;
    }
    // Codes 3 and 4 change meaning with the header family, so the family is settled before the
    // switch. A core header leaves the compression at 0 and therefore lands in
    // choose_uncompressed.
    const bool os2 = info.kind == bmp_header_kind::os2_v2;
    switch (info.compression) {
    case BMP_COMPRESSION_NONE:
        return choose_uncompressed(info, form, reason);
    case BMP_COMPRESSION_RLE8:
        return choose_rle(info, 8, form, reason);
    case BMP_COMPRESSION_RLE4:
        return choose_rle(info, 4, form, reason);
    case BMP_COMPRESSION_BITFIELDS:
        if (os2) {
            reason = "Huffman 1D compression";
            return false;
        }
        return choose_bit_fields(info, form, reason);
    case BMP_COMPRESSION_JPEG:
        reason = os2 ? "RLE24 compression" : "embedded JPEG image";
        return false;
    case BMP_COMPRESSION_PNG:
        if (!os2) {
            reason = "embedded PNG image";
            return false;
        }
        // Leaves the switch for the shared refusal at the end, so an OS/2 2.x header with code 5
        // is reported as "compression 5".
        break;
    case BMP_COMPRESSION_ALPHABITFIELDS:
        if (!os2) return choose_bit_fields(info, form, reason);
        break;
    default:
        break;
    }
    reason = "compression " + std::to_string(info.compression);
    return false;
}
