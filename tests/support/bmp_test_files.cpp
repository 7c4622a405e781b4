/*
 * Makes BMP files from a fixture, runs the BMP reader on files or memory, and takes finished files
 * apart for checking. build_bmp writes what the fixture says, consistent or not. Both read
 * functions go through read_with, which turns the reader's output pointers and a fatal end into
 * one result value. view_bmp_file decodes the header itself and does not call the reader.
 */
#include "support/bmp_test_files.h"

#include <cstring>

#include "common/bmp/bmp_reader.h"
#include "common/little_endian.h"
#include "common/stride.h"

namespace {

void append_u16le(bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

}  // namespace

bytes build_bmp(const bmp_fixture& f) {
    // The 14-byte file header, the info header, then 4 bytes per mask: a 40-byte header with three
    // masks puts the palette at 66.
    uint32_t table_start = 14 + f.header_size + 4 * uint32_t(f.masks_after_header.size());
    // A non-zero pixel_offset is written as given, even if it points into the headers or the
    // palette.
    uint32_t offset = f.pixel_offset != 0 ? f.pixel_offset : table_start + uint32_t(f.palette.size());
    bytes out = {'B', 'M'};
    append_u32le(out, 0);  // file size, filled in below
    append_u32le(out, 0);
    append_u32le(out, offset);
    append_u32le(out, f.header_size);
    append_u32le(out, uint32_t(f.width));
    append_u32le(out, uint32_t(f.height));
    append_u16le(out, 1);
    append_u16le(out, f.bits);
    append_u32le(out, f.compression);
    append_u32le(out, 0);  // image size
    append_u32le(out, 0);
    append_u32le(out, 0);
    append_u32le(out, f.colours_used);
    append_u32le(out, 0);
    for (uint32_t mask : f.header_masks) append_u32le(out, mask);
    // The fields so far fill 54 bytes. A larger header_size is padded with zeros, while a smaller
    // one cuts the header short.
    out.resize(14 + f.header_size, 0);
    for (uint32_t mask : f.masks_after_header) append_u32le(out, mask);
    out.insert(out.end(), f.palette.begin(), f.palette.end());
    // Only fills a gap. If offset is smaller than what is already written, the pixels still follow
    // the palette.
    if (out.size() < offset) out.resize(offset, 0);
    out.insert(out.end(), f.pixels.begin(), f.pixels.end());
    uint32_t total = uint32_t(out.size());
    // The total is known only now, so it is patched into bytes 2 to 5.
    for (int i = 0; i < 4; ++i) out[2 + i] = uint8_t(total >> (8 * i));
    return out;
}

namespace {

// Calls read(pixels, size, width, height, bytes_per_pixel, stride, flags,
// palette_count, palette) with the result's fields and catches a fatal end.
template <typename reader>
bmp_read_result read_with(const reader& read, uint32_t flags, bool with_palette,
                          uint8_t palette_fill) {
    bmp_read_result r;
    // Known values beforehand let a test see which palette bytes and whether the count were
    // written.
    std::memset(r.palette, palette_fill, sizeof r.palette);
    r.palette_count = palette_count_sentinel;
    uint8_t* pixels = nullptr;
    run_result run = capture_fatal([&] {
        uint8_t* store = r.palette;
        read(&pixels, &r.size, &r.width, &r.height, &r.bytes_per_pixel, &r.stride, flags,
             &r.palette_count, with_palette ? &store : nullptr);
    });
    r.status = run.status;
    r.err = run.err;
    // Still null if the reader ended before handing over a buffer. Otherwise the buffer belongs to
    // this function, which copies size bytes and frees it with delete[].
    if (pixels != nullptr) {
        r.has_pixels = true;
        r.pixels.assign(pixels, pixels + r.size);
        delete[] pixels;
    }
    return r;
}

}  // namespace

bmp_read_result read_bmp_file(const std::string& path, uint32_t flags, bool with_palette,
                              uint8_t palette_fill) {
    return read_with(
        [&](uint8_t** pixels, uint32_t* size, uint32_t* width, uint32_t* height, uint32_t* bpp,
            uint32_t* stride, uint32_t f, uint32_t* palette_count, uint8_t** palette) {
            read_bmp(sys_path::as_given(path), pixels, size, width, height, bpp, stride, f, palette_count, palette);
        },
        flags, with_palette, palette_fill);
}

bmp_read_result read_bmp_bytes(const bytes& file, const std::string& name, uint32_t flags,
                               bool with_palette, uint8_t palette_fill) {
    return read_with(
        [&](uint8_t** pixels, uint32_t* size, uint32_t* width, uint32_t* height, uint32_t* bpp,
            uint32_t* stride, uint32_t f, uint32_t* palette_count, uint8_t** palette) {
            read_bmp_memory(file.data(), file.size(), sys_path::as_given(name), pixels, size, width, height, bpp,
                            stride, f, palette_count, palette);
        },
        flags, with_palette, palette_fill);
}

bmp_file_view view_bmp_file(const std::string& path) {
    bmp_file_view v;
    // A missing file counts as empty and fails the size check below.
    v.file = file_exists(path) ? read_file_bytes(path) : bytes();
    const bytes& b = v.file;
    // 54 bytes are the file header plus a 40-byte info header, so the loads below stay in bounds.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return v;
    v.file_size_field = load_u32le(&b[2]);
    v.pixel_offset = load_u32le(&b[10]);
    v.header_size = load_u32le(&b[14]);
    v.width = load_u32le(&b[18]);
    v.height = load_u32le(&b[22]);
    v.bits = uint32_t(b[28]) | uint32_t(b[29]) << 8;
    v.stride = uint32_t(stride_for(v.width, v.bits / 8));
    // Computed in 64 bits so that huge fields cannot wrap and appear to fit. Height is taken as
    // unsigned: a top-down height of -2 reads as 4294967294.
    v.valid = uint64_t(v.pixel_offset) + uint64_t(v.stride) * v.height <= b.size();
    return v;
}
