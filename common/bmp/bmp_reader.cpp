// Reads a BMP file into the system's buffer layout: rows bottom-up, padded to
// a multiple of 4 bytes, bytes as the file stores them for the plain forms
// (8-bit indices, 16-bit 5-5-5, 24-bit, 32-bit). Other forms are decoded
// where the result is exact and fits the record (1-, 2- and 4-bit indices
// and RLE to one index byte per pixel, bit fields to 3 or 4 bytes); anything
// else is refused with one line rather than read as something it is not.
#include "common/bmp/bmp_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bmp/bmp_bitfields.h"
#include "common/bmp/bmp_form.h"
#include "common/bmp/bmp_indexed.h"
#include "common/bmp/bmp_info.h"
#include "common/bmp/bmp_rle.h"
#include "common/codec_registry.h"
#include "common/fatal.h"
#include "common/message_text.h"
#include "common/platform/platform.h"
#include "common/stride.h"

namespace {

// A short file reads as if zero-filled, but no file may make the reader
// allocate far more than it could fill. The pixel buffer (and the expanded
// one, with BMP_EXPAND_PALETTE) may be at most this allowance plus a
// multiple of the file's size: 32 for uncompressed data, which covers the
// largest honest growth (1-bit indices expanded to 3 bytes per pixel is
// 24-fold), and 1024 for RLE, whose runs and skips legitimately describe
// many pixels per byte. So a 100-byte file claiming 60000 x 60000 pixels is
// refused, while a truncated file of ordinary size is still read.
constexpr uint64_t zero_fill_allowance = 16u << 20;
constexpr uint64_t uncompressed_growth = 32;
constexpr uint64_t rle_growth = 1024;
constexpr uint64_t max_buffer_bytes = 0xFFFFFFFFull;

[[noreturn]] void refuse(const sys_path& path, const std::string& reason) {
    fatal_error("%s: unsupported bitmap (%s)\n", shown_in_message(path).c_str(), reason.c_str());
}

void check_reject_flags(const sys_path& path, uint32_t bits, uint32_t flags) {
    bool rejected = (bits == 8 && (flags & BMP_REJECT_8BIT)) ||
                    (bits == 16 && (flags & BMP_REJECT_16BIT)) ||
                    (bits == 24 && (flags & BMP_REJECT_24BIT)) ||
                    (bits == 32 && (flags & BMP_REJECT_32BIT));
    if (rejected)
        fatal_error("%s: Unsupported color depth (%d-bit)\n", shown_in_message(path).c_str(),
                    int(bits));
}

// The bytes of a BMP file: a buffer holding all of them, or an open file
// read a piece at a time where the decode needs it (a picture of gigabytes
// is not read into memory twice).
struct bmp_source {
    const uint8_t* data;  // the whole file, or nullptr to read from fd
    int fd;
    uint64_t size;  // bytes the source holds, as far as is known
};

// Reads up to n bytes at offset into target and returns how many it read;
// what the source does not hold stays as it was (zero in every caller).
uint64_t read_at(const bmp_source& source, uint64_t offset, uint8_t* target, uint64_t n) {
    if (n == 0) return 0;
    if (source.data == nullptr) {
        if (!platform::seek_to(source.fd, offset)) return 0;
        return uint64_t(std::max<int64_t>(platform::read_fully(source.fd, target, size_t(n)), 0));
    }
    if (offset >= source.size) return 0;
    const uint64_t held = std::min(n, source.size - offset);
    std::memcpy(target, source.data + offset, size_t(held));
    return held;
}

uint64_t bytes_from(uint64_t offset, uint64_t file_bytes) {
    return offset < file_bytes ? file_bytes - offset : 0;
}

uint32_t palette_entry_count(const bmp_info& info) {
    uint32_t natural = info.bits < 8 ? 1u << info.bits : 256;
    if (info.kind == bmp_header_kind::os2_core) {
        // The core header has no count: the table fills the space between
        // the headers and the pixel data, up to the bit count's natural size.
        if (info.pixel_offset > info.palette_offset) {
            uint64_t room = (info.pixel_offset - info.palette_offset) / info.palette_entry_size;
            return uint32_t(std::min<uint64_t>(natural, room));
        }
        return natural;
    }
    if (info.colours_used == 0) return natural;
    return std::min<uint32_t>(info.colours_used, 256);  // the table holds 256
}

void read_colour_table(const bmp_source& source, const bmp_info& info, uint32_t entries,
                       uint8_t* table) {
    uint8_t raw[256 * 4] = {};
    read_at(source, info.palette_offset, raw, uint64_t(entries) * info.palette_entry_size);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = raw + size_t(i) * info.palette_entry_size;
        table[4 * i + 0] = entry[0];
        table[4 * i + 1] = entry[1];
        table[4 * i + 2] = entry[2];
        table[4 * i + 3] = info.palette_entry_size == 4 ? entry[3] : 0;
    }
}

void reverse_rows(uint8_t* pixels, uint64_t stride, uint64_t height) {
    if (stride == 0) return;
    std::vector<uint8_t> spare(stride);
    for (uint64_t top = 0, bottom = height; top + 1 < bottom; ++top) {
        --bottom;
        uint8_t* a = pixels + top * stride;
        uint8_t* b = pixels + bottom * stride;
        std::memcpy(spare.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, spare.data(), stride);
    }
}

struct picture_shape {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    bool top_down;
};

// Fills target (zeroed, height rows of stride bytes) with the decoded rows
// in bottom-up order.
void decode_pixels(const bmp_source& source, const sys_path& path, const bmp_info& info,
                   const bmp_form& form, const picture_shape& shape, uint8_t* target) {
    const uint64_t stored_stride = ((uint64_t(shape.width) * info.bits + 31) / 32) * 4;
    const uint64_t stored_bytes = stored_stride * shape.height;
    bool rows_in_file_order = true;
    switch (form.decoding) {
    case bmp_decoding::stored:
        read_at(source, info.pixel_offset, target, stored_bytes);
        break;
    case bmp_decoding::packed_indices:
    case bmp_decoding::bit_fields: {
        std::vector<uint8_t> stored(stored_bytes);
        read_at(source, info.pixel_offset, stored.data(), stored_bytes);
        if (form.decoding == bmp_decoding::packed_indices) {
            unpack_index_rows(stored.data(), uint32_t(stored_stride), info.bits, target,
                              shape.stride, shape.width, shape.height);
        } else {
            decode_bitfield_rows(stored.data(), uint32_t(stored_stride), info.bits, form.layout,
                                 target, shape.stride, shape.width, shape.height);
        }
        break;
    }
    case bmp_decoding::rle8:
    case bmp_decoding::rle4: {
        std::vector<uint8_t> stream(bytes_from(info.pixel_offset, source.size));
        read_at(source, info.pixel_offset, stream.data(), stream.size());
        std::string reason;
        if (!decode_bmp_rle(stream.data(), stream.size(), form.decoding == bmp_decoding::rle4,
                            target, shape.stride, shape.width, shape.height, shape.top_down,
                            reason)) {
            refuse(path, reason);
        }
        rows_in_file_order = false;  // the decoder places rows itself
        break;
    }
    }
    if (rows_in_file_order && shape.top_down) reverse_rows(target, shape.stride, shape.height);
}

// The whole read over a source; path names the file in every message.
void decode_bmp(const bmp_source& source, const sys_path& path, uint8_t** pixels,
                uint32_t* size, uint32_t* width, uint32_t* height, uint32_t* bytes_per_pixel,
                uint32_t* stride, uint32_t flags, uint32_t* palette_count, uint8_t** palette) {
    const uint64_t file_bytes = source.size;
    uint8_t head[bmp_header_bytes] = {};
    const uint64_t head_length = read_at(source, 0, head, sizeof head);
    bmp_info info = parse_bmp_headers(head, size_t(head_length));
    check_reject_flags(path, info.bits, flags);

    bmp_form form;
    std::string reason;
    if (!choose_bmp_form(info, form, reason)) refuse(path, reason);
    if (info.width < 0) refuse(path, "negative width");

    const uint64_t w = uint64_t(info.width);
    const uint64_t h = uint64_t(info.height < 0 ? -info.height : info.height);
    const uint64_t out_stride = stride_for(w, form.bytes_per_pixel);
    const uint64_t out_size = out_stride * h;
    const bool expand = form.indexed() && (flags & BMP_EXPAND_PALETTE);
    const uint64_t expanded_size = w * 3 * h;
    const uint64_t largest = expand ? std::max(out_size, expanded_size) : out_size;
    const std::string dimensions = std::to_string(w) + "x" + std::to_string(h);
    if (out_stride > max_buffer_bytes || largest > max_buffer_bytes) {
        refuse(path, dimensions + " " + std::to_string(info.bits) +
                         "-bit pixels do not fit a 32-bit size");
    }
    bool rle = form.decoding == bmp_decoding::rle8 || form.decoding == bmp_decoding::rle4;
    if (largest > zero_fill_allowance + (rle ? rle_growth : uncompressed_growth) * file_bytes) {
        refuse(path, dimensions + " pixels from a file of " + std::to_string(file_bytes) + " bytes");
    }

    uint8_t table[256 * 4] = {};
    uint32_t entries = 0;
    if (form.indexed()) {
        entries = palette_entry_count(info);
        read_colour_table(source, info, entries, table);
    }

    picture_shape shape{uint32_t(w), uint32_t(h), uint32_t(out_stride), info.height < 0};
    std::unique_ptr<uint8_t[]> out(new uint8_t[out_size]());
    // A picture without pixels has nothing to decode; skipping it also keeps
    // a width of 0 with a height of millions from looping over empty rows.
    const bool empty = w == 0 || h == 0;
    if (!empty) decode_pixels(source, path, info, form, shape, out.get());

    uint32_t result_bpp = form.bytes_per_pixel;
    uint32_t result_stride = shape.stride;
    uint64_t result_size = out_size;
    if (form.indexed()) {
        // An index without a colour has no agreed picture (readers paint it
        // with entry 0, with grey or with black), so such a file is refused.
        uint32_t bad_index = 0;
        if (!empty && !indices_within(out.get(), shape.stride, shape.width, shape.height,
                                      entries, bad_index)) {
            refuse(path, "palette index " + std::to_string(bad_index) + " beyond a " +
                             std::to_string(entries) + "-entry palette");
        }
        if (expand) {
            std::unique_ptr<uint8_t[]> expanded(new uint8_t[expanded_size]);
            if (!empty) {
                expand_indices(out.get(), shape.stride, shape.width, shape.height, table,
                               expanded.get());
            }
            out = std::move(expanded);
            result_bpp = 3;
            result_stride = uint32_t(w * 3);
            result_size = expanded_size;
        } else if (palette != nullptr) {
            if (*palette != nullptr) std::memcpy(*palette, table, size_t(entries) * 4);
            if (palette_count != nullptr) *palette_count = entries;
        }
    }

    *width = shape.width;
    *height = shape.height;
    *bytes_per_pixel = result_bpp;
    *stride = result_stride;
    *size = uint32_t(result_size);
    *pixels = out.release();
}

}  // namespace

void read_bmp(const sys_path& path, uint8_t** pixels, uint32_t* size, uint32_t* width,
              uint32_t* height, uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags,
              uint32_t* palette_count, uint8_t** palette) {
    int fd = platform::open_read(path);
    if (fd < 0) {
        int error = platform::errno_value();
        fatal_error("Could not open %s (%s)\n", shown_in_message(path).c_str(),
                    platform::error_text(error).c_str());
    }
    platform::scoped_file closer(fd);
    bmp_source source{nullptr, fd, uint64_t(std::max<int64_t>(platform::file_size(fd), 0))};
    decode_bmp(source, path, pixels, size, width, height, bytes_per_pixel, stride, flags,
               palette_count, palette);
}

void read_bmp_memory(const uint8_t* data, size_t data_size, const sys_path& name,
                     uint8_t** pixels, uint32_t* size, uint32_t* width, uint32_t* height,
                     uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags,
                     uint32_t* palette_count, uint8_t** palette) {
    static const uint8_t no_bytes = 0;  // a null buffer is an empty file, not a descriptor
    bmp_source source{data != nullptr ? data : &no_bytes, -1, data != nullptr ? data_size : 0};
    decode_bmp(source, name, pixels, size, width, height, bytes_per_pixel, stride, flags,
               palette_count, palette);
}

namespace {
const bool registered = codec_registry::instance().add_reader("bitmap", read_bmp);
}  // namespace
