// Writes a bare pixel buffer as an uncompressed BMP file: a 14-byte file
// header, a 40-byte information header, a colour table for 1-byte pixels and
// the pixel rows. In the plain case the buffer already has the file's layout
// and goes out unchanged; the options produce a converted copy instead.
#include "common/bmp/bmp_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bmp/bmp_bytes.h"
#include "common/codec_registry.h"
#include "common/message_text.h"
#include "common/output_file.h"
#include "common/stride.h"

namespace {

constexpr size_t file_header_size = 14;
constexpr size_t info_header_size = 40;
constexpr size_t headers_size = file_header_size + info_header_size;
constexpr uint32_t max_palette_entries = 256;

struct colour_table {
    uint8_t entries[max_palette_entries * 4];
    size_t length = 0;  // bytes of it that go into the file
};

colour_table make_colour_table(uint32_t bytes_per_pixel, uint32_t palette_count,
                               const uint8_t* palette, uint32_t flags) {
    colour_table table;
    for (uint32_t i = 0; i < max_palette_entries; ++i) {
        uint8_t* entry = table.entries + 4 * i;
        entry[0] = entry[1] = entry[2] = uint8_t(i);
        entry[3] = 0;
    }
    if (bytes_per_pixel == 1) {
        // The table holds 256 entries; a larger count is clamped so that no
        // more than that is ever copied from the caller's palette.
        uint32_t count = std::min(palette_count, max_palette_entries);
        table.length = palette_count == 0 ? sizeof table.entries : size_t(count) * 4;
        if (palette != nullptr) std::memcpy(table.entries, palette, size_t(count) * 4);
    }
    if (flags & BMP_REVERSE_BYTES) {
        for (uint32_t i = 0; i < max_palette_entries; ++i) {
            std::reverse(table.entries + 4 * i, table.entries + 4 * i + 4);
        }
    }
    return table;
}

bool needs_converted_copy(uint32_t bytes_per_pixel, uint32_t flags) {
    return (flags & BMP_FLIP_ROWS) || (flags & BMP_PACKED_ROWS) || (flags & BMP_REVERSE_BYTES) ||
           ((flags & BMP_SWAP_RED_BLUE) && bytes_per_pixel >= 3);
}

// Converts one copied row in place. BMP_REVERSE_BYTES reverses the bytes of
// every pixel whatever its size: 4-byte pixels as the option is defined, and
// 2- and 3-byte pixels the same way (a 2-byte pixel's two bytes swap, a
// 3-byte pixel's bytes 0 and 2 swap), so the option means one thing at every
// depth. It runs before the red-blue swap, as for 4-byte pixels. Only bytes
// of the row's width x bytes_per_pixel are touched, never the padding.
void convert_row(uint8_t* row, uint32_t width, uint32_t bytes_per_pixel, uint32_t flags) {
    if ((flags & BMP_REVERSE_BYTES) && bytes_per_pixel >= 2) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = row + size_t(x) * bytes_per_pixel;
            std::reverse(pixel, pixel + bytes_per_pixel);
        }
    }
    if ((flags & BMP_SWAP_RED_BLUE) && bytes_per_pixel >= 3) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = row + size_t(x) * bytes_per_pixel;
            std::swap(pixel[0], pixel[2]);
        }
    }
}

// Fills the copy's rows (already zeroed) from the caller's buffer. Source
// rows are read only as far as the caller's size reaches: a buffer shorter
// than its dimensions leaves the rest of the copy zero instead of being read
// past its end.
void fill_converted_rows(uint8_t* copy, size_t copy_stride, const uint8_t* pixels, uint32_t size,
                         uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                         uint32_t flags) {
    size_t packed_length = size_t(width) * bytes_per_pixel;
    size_t source_stride = (flags & BMP_PACKED_ROWS) ? packed_length : copy_stride;
    size_t row_length = std::min(source_stride, copy_stride);
    for (uint32_t k = 0; k < height; ++k) {
        size_t source_start = size_t(k) * source_stride;
        if (source_start >= size) break;
        size_t length = std::min(row_length, size_t(size) - source_start);
        uint32_t target_row = (flags & BMP_FLIP_ROWS) ? height - 1 - k : k;
        uint8_t* row = copy + size_t(target_row) * copy_stride;
        if (pixels != nullptr) std::memcpy(row, pixels + source_start, length);
        convert_row(row, width, bytes_per_pixel, flags);
    }
}

void put_headers(uint8_t* out, uint32_t table_length, uint32_t pixel_bytes, uint32_t width,
                 uint32_t height, uint32_t bytes_per_pixel) {
    std::memset(out, 0, headers_size);
    out[0] = 'B';
    out[1] = 'M';
    bmp_store_u32(out + 2, uint32_t(headers_size) + table_length + pixel_bytes);
    bmp_store_u32(out + 10, uint32_t(headers_size) + table_length);
    bmp_store_u32(out + 14, uint32_t(info_header_size));
    bmp_store_u32(out + 18, width);
    bmp_store_u32(out + 22, height);
    bmp_store_u16(out + 26, 1);
    bmp_store_u16(out + 28, 8 * bytes_per_pixel);
    // Compression, image size, resolutions and colour counts stay 0.
}

}  // namespace

void write_bmp_to(output_file& out, const uint8_t* pixels, uint32_t size, uint32_t width,
                  uint32_t height, uint32_t bytes_per_pixel, uint32_t palette_count,
                  const uint8_t* palette, uint32_t flags) {
    colour_table table = make_colour_table(bytes_per_pixel, palette_count, palette, flags);
    size_t prefix_length = headers_size + table.length;

    if (!needs_converted_copy(bytes_per_pixel, flags)) {
        // Headers and colour table in one write, the caller's bytes in a
        // second: no copy of a buffer that goes out as it is.
        std::vector<uint8_t> prefix(prefix_length);
        put_headers(prefix.data(), uint32_t(table.length), size, width, height, bytes_per_pixel);
        std::memcpy(prefix.data() + headers_size, table.entries, table.length);
        out.expect_size(prefix.size() + (pixels != nullptr ? size : 0));
        out.write(prefix.data(), prefix.size());
        if (size > 0 && pixels != nullptr) out.write(pixels, size);
        return;
    }

    // The converted copy is built behind room for the headers, so the whole
    // file goes out in one write.
    size_t stride = size_t(stride_for(width, bytes_per_pixel));
    size_t pixel_bytes = stride * height;
    std::unique_ptr<uint8_t[]> file(new uint8_t[prefix_length + pixel_bytes]());
    fill_converted_rows(file.get() + prefix_length, stride, pixels, size, width, height,
                        bytes_per_pixel, flags);
    put_headers(file.get(), uint32_t(table.length), uint32_t(pixel_bytes), width, height,
                bytes_per_pixel);
    std::memcpy(file.get() + headers_size, table.entries, table.length);
    out.expect_size(prefix_length + pixel_bytes);
    out.write(file.get(), prefix_length + pixel_bytes);
}

output_status write_bmp(const sys_path& path, const uint8_t* pixels, uint32_t size, uint32_t width,
               uint32_t height, uint32_t bytes_per_pixel, uint32_t palette_count,
               const uint8_t* palette, uint32_t flags) {
    output_file out(path);
    write_bmp_to(out, pixels, size, width, height, bytes_per_pixel, palette_count, palette, flags);
    return out.commit();
}

namespace {
const bool registered = codec_registry::instance().add_writer("bitmap", write_bmp);
}  // namespace
