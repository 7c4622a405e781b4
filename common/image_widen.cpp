// to_32bpp: a record widened to 4 bytes per pixel with packed rows.
#include <cstring>
#include <utility>

#include "common/image.h"
#include "common/image_widen.h"

namespace {

// Bytes of the source row that hold pixels, or 0 when the row lies (even in
// part) outside the buffer.
const uint8_t* source_row(const image& img, uint32_t row, size_t row_length) {
    uint64_t start = uint64_t(row) * img.stride;
    if (img.pixels == nullptr || start + row_length > img.size) return nullptr;
    return img.pixels + start;
}

void widen_row(uint8_t* out, const uint8_t* in, const image& img) {
    uint32_t width = img.width;
    switch (img.bytes_per_pixel) {
    case 4:
        std::memcpy(out, in, size_t(width) * 4);
        break;
    case 3:
        for (uint32_t c = 0; c < width; ++c, out += 4, in += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
        break;
    case 2:  // grey and alpha, as the PNG reader delivers it
        for (uint32_t c = 0; c < width; ++c, out += 4, in += 2) {
            out[0] = out[1] = out[2] = in[0];
            out[3] = in[1];
        }
        break;
    case 1:  // a colour table index, or grey when there is no table
        for (uint32_t c = 0; c < width; ++c, out += 4, ++in) {
            if (img.palette_count != 0) {
                const uint8_t* entry = img.palette[*in];
                out[0] = entry[0];
                out[1] = entry[1];
                out[2] = entry[2];
            } else {
                out[0] = out[1] = out[2] = *in;
            }
            out[3] = 255;
        }
        break;
    default:  // no pixels to take: the row stays transparent
        break;
    }
}

}  // namespace

// Every row starts afresh at its own start, so the padding that may end a
// source row is never taken for a pixel. The copy is made also when the
// record already has 4 bytes per pixel. The result's name is empty, its
// palette cleared; a record without pixels (width or height 0) ends with no
// buffer at all.
//
// load_image widens 1- and 2-byte images before anything needs them wider;
// here they are taken as palette index (or grey) and as grey with alpha so
// that a call on one still gives a sound picture and reads nothing outside
// the buffer.
void to_32bpp(image& img) {
    image canvas(img.width, img.height, 4);
    canvas.x = img.x;
    canvas.y = img.y;
    size_t row_length = size_t(img.width) * img.bytes_per_pixel;
    for (uint32_t row = 0; row < img.height; ++row) {
        const uint8_t* in = source_row(img, row, row_length);
        if (in != nullptr) widen_row(canvas.pixels + size_t(row) * canvas.stride, in, img);
    }
    img = std::move(canvas);
    if (img.size == 0) {
        delete[] img.pixels;
        img.pixels = nullptr;
    }
}

uint8_t widen_field(uint32_t value, uint32_t bits) {
    if (bits == 0) return 0;
    if (bits <= 8) {
        // Repeat the field below itself until the 8 bits are filled.
        uint32_t result = 0;
        int position = 8;
        while (position > 0) {
            position -= int(bits);
            result |= position >= 0 ? value << position : value >> -position;
        }
        return uint8_t(result & 0xFF);
    }
    uint64_t maximum = bits >= 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
    return uint8_t((uint64_t(value) * 255 + maximum / 2) / maximum);
}
