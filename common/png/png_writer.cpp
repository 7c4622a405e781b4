#include "common/png/png_writer.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "common/message_text.h"
#include "common/png/png_mark.h"

namespace {

const bool registered = codec_registry::instance().add_writer("png", write_png);

// What the encode needs, kept outside encode_png's frame: nothing there may
// change after setjmp and be read after libpng's longjmp.
struct png_write_state {
    output_file* out = nullptr;
    const uint8_t* pixels = nullptr;
    uint32_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;
    uint32_t flags = 0;
    uint8_t* row = nullptr;  // one converted row, width * bytes_per_pixel bytes
    png_structp png = nullptr;
    png_infop info = nullptr;
};

void write_to_output(png_structp png, png_bytep data, png_size_t length) {
    static_cast<output_file*>(png_get_io_ptr(png))->write(data, length);
}

void flush_nothing(png_structp) {}

// Picture row top (0 is the top row) in PNG byte order. Rows the buffer does
// not reach are left zero, as write_bmp leaves them.
void convert_row(const png_write_state& s, uint32_t top) {
    const size_t length = size_t(s.width) * s.bytes_per_pixel;
    const size_t stride = (s.flags & BMP_PACKED_ROWS) ? length : (length + 3) & ~size_t(3);
    // The buffer is bottom-up unless BMP_FLIP_ROWS says it is top-down.
    const uint32_t memory_row = (s.flags & BMP_FLIP_ROWS) ? top : s.height - 1 - top;
    const size_t start = size_t(memory_row) * stride;
    std::memset(s.row, 0, length);
    if (s.pixels != nullptr && start < s.size)
        std::memcpy(s.row, s.pixels + start, std::min(length, size_t(s.size) - start));
    // write_bmp's conversions bring the bytes to blue, green, red(, alpha);
    // PNG takes red first, so the plain case swaps and BMP_SWAP_RED_BLUE
    // (a buffer that is red first already) does not.
    const bool swap = (s.flags & BMP_SWAP_RED_BLUE) == 0;
    for (uint32_t x = 0; x < s.width; ++x) {
        uint8_t* pixel = s.row + size_t(x) * s.bytes_per_pixel;
        if (s.flags & BMP_REVERSE_BYTES) std::reverse(pixel, pixel + s.bytes_per_pixel);
        if (swap) std::swap(pixel[0], pixel[2]);
    }
}

// The libpng part of the write; false when libpng raised an error (its
// default handler has printed it). No object with a destructor lives in
// this frame: libpng leaves it by longjmp.
void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

bool encode_png(png_write_state& s, bool quiet) {
    s.png = quiet ? png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning)
                  : png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png == nullptr) return false;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return false;
    if (setjmp(png_jmpbuf(s.png))) return false;

    png_set_write_fn(s.png, s.out, write_to_output, flush_nothing);
    // Chosen by measurement on 2,000 sprite frames (276 MB as BMP): zlib's
    // level 2 with the "up" filter on every row encodes 5.6 times as fast
    // as libpng's default (level 6, the filter chosen row by row) for files
    // 12 % larger, about a third of the BMP size.
    png_set_compression_level(s.png, 2);
    png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(s.png, s.info, s.width, s.height, 8,
                 s.bytes_per_pixel == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The mark by which a later run knows the file for one of its own.
    static const std::string software = png_software_text();
    png_text mark{};
    mark.compression = PNG_TEXT_COMPRESSION_NONE;
    mark.key = const_cast<char*>("Software");
    mark.text = const_cast<char*>(software.c_str());
    png_set_text(s.png, s.info, &mark, 1);
    png_write_info(s.png, s.info);
    for (uint32_t top = 0; top < s.height; ++top) {
        convert_row(s, top);
        png_write_row(s.png, s.row);
    }
    png_write_end(s.png, nullptr);
    return true;
}

}  // namespace

bool png_can_hold(uint32_t width, uint32_t height, uint32_t bytes_per_pixel) {
    // PNG has no empty picture, and the tools hand it 3- and 4-byte pixels
    // only; anything else is said plainly instead of being written wrong.
    // PNG rows and columns are limited to 2^31 - 1.
    return width != 0 && height != 0 && width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu &&
           (bytes_per_pixel == 3 || bytes_per_pixel == 4);
}

bool has_png_form(const sys_path& path, uint32_t width, uint32_t height,
                  uint32_t bytes_per_pixel) {
    if (!png_can_hold(width, height, bytes_per_pixel)) {
        std::fprintf(stderr, "%s: a %ux%u picture of %u-byte pixels has no PNG form, not written\n",
                     shown_in_message(path).c_str(), width, height, bytes_per_pixel);
        return false;
    }
    return true;
}

bool write_png_to(output_file& out, const uint8_t* pixels, uint32_t size, uint32_t width,
                  uint32_t height, uint32_t bytes_per_pixel, uint32_t flags, bool quiet) {
    std::vector<uint8_t> row(size_t(width) * bytes_per_pixel);
    png_write_state s;
    s.out = &out;
    s.pixels = pixels;
    s.size = size;
    s.width = width;
    s.height = height;
    s.bytes_per_pixel = bytes_per_pixel;
    s.flags = flags;
    s.row = row.data();
    const bool encoded = encode_png(s, quiet);
    png_destroy_write_struct(&s.png, s.info != nullptr ? &s.info : nullptr);
    return encoded;
}

output_status write_png(const sys_path& path, const uint8_t* pixels, uint32_t size,
                        uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                        uint32_t /*palette_count*/, const uint8_t* /*palette*/, uint32_t flags) {
    if (!has_png_form(path, width, height, bytes_per_pixel)) return output_status::refused;
    output_file out(path);
    if (!write_png_to(out, pixels, size, width, height, bytes_per_pixel, flags)) {
        std::fprintf(stderr, "%s: PNG encoding failed, not written\n",
                     shown_in_message(path).c_str());
        return output_status::failed;
    }
    return out.commit();
}
