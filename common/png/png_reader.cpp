#include "common/png/png_reader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "common/bmp/bmp_reader.h"
#include "common/codec_registry.h"
#include "common/fatal.h"
#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/stride.h"

namespace {

const bool registered = codec_registry::instance().add_reader("png", read_png);

// Deflate cannot expand its input by more than about 1032 to 1; a header
// that promises more sample bytes than that from the whole file cannot be
// filled, and is refused before its buffer is allocated.
const uint64_t max_inflate_ratio = 1032;

// A file's bytes in memory and how far libpng has read them.
struct memory_cursor {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

// Everything the decode touches that must survive a longjmp back into
// decode_png: kept outside that function's frame so that no local variable
// changed after setjmp is read after the jump, and so that the caller can
// release it all before the fatal end.
struct png_read_state {
    const sys_path* path = nullptr;
    FILE* file = nullptr;          // libpng reads this stream, or else
    memory_cursor memory;          // these bytes
    uint64_t file_size = UINT64_MAX;  // unknown until measured
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t* pixels = nullptr;
    png_bytep* rows = nullptr;
    uint32_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;
    uint32_t stride = 0;
    const char* failed_step = nullptr;
    // A quiet read prints nothing: libpng's errors and warnings go to the
    // handlers below, and a picture decoded larger than most_bytes fails.
    bool quiet = false;
    bool warned = false;
    uint64_t most_bytes = UINT64_MAX;
};

void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void quiet_warning(png_structp png, png_const_charp) {
    static_cast<png_read_state*>(png_get_error_ptr(png))->warned = true;
}

void release(png_read_state& s) {
    if (s.png != nullptr)
        png_destroy_read_struct(&s.png, s.info != nullptr ? &s.info : nullptr, nullptr);
    s.png = nullptr;
    s.info = nullptr;
    if (s.file != nullptr) std::fclose(s.file);
    s.file = nullptr;
    delete[] s.rows;
    s.rows = nullptr;
    delete[] s.pixels;
    s.pixels = nullptr;
}

[[noreturn]] void fail(png_read_state& s, const char* step) {
    release(s);
    fatal_error_stdout("%s: read_png failed %s\n", shown_in_message(*s.path).c_str(), step);
}

// libpng's read callback over memory. A read past the end fails with the
// words libpng's own stream reader uses for a short read, so that a file and
// its bytes in memory fail alike.
void read_from_memory(png_structp png, png_bytep target, size_t length) {
    memory_cursor& cursor = *static_cast<memory_cursor*>(png_get_io_ptr(png));
    if (length > cursor.size - cursor.position) png_error(png, "Read Error");
    std::memcpy(target, cursor.data + cursor.position, length);
    cursor.position += length;
}

// Every picture is delivered with 8-bit samples: palette to blue-green-red,
// low-depth grey widened, tRNS to an alpha channel, 16-bit samples scaled
// with rounding. Blue-green-red order must be asked for before the update,
// which libpng 1.6 requires.
void request_8bit_bgr(png_structp png, png_infop info) {
    int colour_type = png_get_color_type(png, info);
    int bit_depth = png_get_bit_depth(png, info);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16) png_set_scale_16(png);
    png_set_bgr(png);
}

// Refuses a header whose samples the file could not hold even at deflate's
// best ratio, before any buffer is allocated for it. Uses the file's own
// channel count and depth, so it runs before the update.
void check_fits_file(png_read_state& s) {
    uint64_t row_bits = uint64_t(png_get_image_width(s.png, s.info)) *
                        png_get_channels(s.png, s.info) * png_get_bit_depth(s.png, s.info);
    if (row_bits == 0 || s.file_size > (uint64_t(1) << 48)) return;
    uint64_t most_bits = s.file_size * max_inflate_ratio * 8;
    if (png_get_image_height(s.png, s.info) > most_bits / row_bits)
        png_error(s.png, "image data larger than its file could hold");
}

// Checks the decoded layout and allocates the bottom-up buffer; raises a
// libpng error (caught by the armed error return) when it cannot be held.
void prepare_buffer(png_read_state& s) {
    s.width = png_get_image_width(s.png, s.info);
    s.height = png_get_image_height(s.png, s.info);
    s.bytes_per_pixel = png_get_channels(s.png, s.info);

    uint64_t stride = stride_for(s.width, s.bytes_per_pixel);
    uint64_t size = stride * s.height;
    if (size > UINT32_MAX) png_error(s.png, "image too large for a 32-bit buffer size");
    if (size > s.most_bytes) png_error(s.png, "image larger than a quiet read takes");
    uint64_t row_bytes = png_get_rowbytes(s.png, s.info);
    if (row_bytes != uint64_t(s.width) * s.bytes_per_pixel)
        png_error(s.png, "unexpected row layout after the 8-bit conversions");

    s.stride = uint32_t(stride);
    s.size = uint32_t(size);
    s.pixels = new uint8_t[s.size];
    s.rows = new png_bytep[s.height];
    size_t padding = size_t(s.stride - row_bytes);
    for (uint32_t i = 0; i < s.height; ++i) {
        uint8_t* row = s.pixels + size_t(s.height - 1 - i) * s.stride;
        s.rows[i] = row;
        if (padding != 0) std::memset(row + row_bytes, 0, padding);
    }
}

// The libpng part of the read. Returns false when libpng raised an error
// (its default handler has already printed it); s.failed_step names where.
// No object with a destructor lives in this frame: libpng leaves it by
// longjmp.
bool decode_png(png_read_state& s) {
    s.png = s.quiet ? png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, quiet_error, quiet_warning)
                    : png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png == nullptr) {
        s.failed_step = "png_create_struct()";
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
        s.failed_step = "png_create_info_struct()";
        return false;
    }

    s.failed_step = "setjmp(png_jmpbuf())";
    if (setjmp(png_jmpbuf(s.png))) return false;

    if (s.file != nullptr)
        png_init_io(s.png, s.file);
    else
        png_set_read_fn(s.png, &s.memory, read_from_memory);
    png_set_sig_bytes(s.png, 8);
#ifdef PNG_IGNORE_ADLER32
    // Every chunk's CRC-32, which libpng checks, already covers the
    // compressed bytes; the zlib stream's Adler-32 over the inflated bytes
    // adds nothing for a damaged file and costs a tenth of the decode.
    png_set_option(s.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(s.png, s.info);
    check_fits_file(s);
    request_8bit_bgr(s.png, s.info);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    prepare_buffer(s);
    png_set_rows(s.png, s.info, s.rows);

    s.failed_step = "png_read_image()";
    if (setjmp(png_jmpbuf(s.png))) return false;

    png_read_image(s.png, s.rows);
    png_read_end(s.png, nullptr);
    return true;
}

bool has_bmp_name(const sys_path& path) {
    return to_lower_sjis(path.os()).find(".bmp") != std::string::npos;
}

// Everything after the signature: the decode, then the buffer handed over.
void decode_and_deliver(png_read_state& s, uint8_t** pixels, uint32_t* size, uint32_t* width,
                        uint32_t* height, uint32_t* bytes_per_pixel, uint32_t* stride) {
    if (!decode_png(s)) fail(s, s.failed_step);

    *pixels = s.pixels;
    *size = s.size;
    *width = s.width;
    *height = s.height;
    *bytes_per_pixel = s.bytes_per_pixel;
    *stride = s.stride;
    s.pixels = nullptr;  // now the caller's
    release(s);
}

// The size bounds what the header may promise (check_fits_file).
void measure_file(png_read_state& s) {
    if (std::fseek(s.file, 0, SEEK_END) == 0) {
        long end = std::ftell(s.file);
        if (end >= 0) s.file_size = uint64_t(end);
    }
    std::rewind(s.file);
}

}  // namespace

void read_png(const sys_path& path, uint8_t** pixels, uint32_t* size, uint32_t* width,
              uint32_t* height, uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags,
              uint32_t*, uint8_t**) {
    png_read_state s;
    s.path = &path;
    bool bmp_name = has_bmp_name(path);

    // Regular files only, opened without waiting (a FIFO part must not hold
    // the run up), and never a directory.
    s.file = platform::stream_of(platform::open_read(path), "rb");
    if (s.file == nullptr) {
        if (bmp_name) {
            read_bmp(path, pixels, size, width, height, bytes_per_pixel, stride, flags, nullptr,
                     nullptr);
            return;
        }
        fail(s, "fopen()");
    }

    measure_file(s);

    png_byte signature[8] = {};
    size_t got = std::fread(signature, 1, sizeof signature, s.file);
    (void)got;  // bytes a short file lacks stay 0 and fail the comparison
    if (png_sig_cmp(signature, 0, sizeof signature) != 0) {
        if (bmp_name) {
            // A BMP under its own name; a PNG named .bmp stays here.
            release(s);
            read_bmp(path, pixels, size, width, height, bytes_per_pixel, stride, flags, nullptr,
                     nullptr);
            return;
        }
        fail(s, "png_sig_cmp()");
    }

    decode_and_deliver(s, pixels, size, width, height, bytes_per_pixel, stride);
}

void read_png_memory(const uint8_t* data, size_t data_size, const sys_path& name,
                     uint8_t** pixels, uint32_t* size, uint32_t* width, uint32_t* height,
                     uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t flags, uint32_t*,
                     uint8_t**) {
    png_read_state s;
    s.path = &name;
    if (data == nullptr) data_size = 0;
    s.memory.data = data;
    s.memory.size = data_size;
    s.file_size = data_size;  // bounds the header's promise, as the file's size does

    png_byte signature[8] = {};
    s.memory.position = std::min(sizeof signature, data_size);
    if (s.memory.position != 0) std::memcpy(signature, data, s.memory.position);
    if (png_sig_cmp(signature, 0, sizeof signature) != 0) {
        if (has_bmp_name(name)) {
            read_bmp_memory(data, data_size, name, pixels, size, width, height, bytes_per_pixel,
                            stride, flags, nullptr, nullptr);
            return;
        }
        fail(s, "png_sig_cmp()");
    }

    decode_and_deliver(s, pixels, size, width, height, bytes_per_pixel, stride);
}

bool read_png_quietly(const sys_path& path, uint64_t most_bytes, uint8_t** pixels,
                      uint32_t* size, uint32_t* width, uint32_t* height,
                      uint32_t* bytes_per_pixel, uint32_t* stride) {
    png_read_state s;
    s.path = &path;
    s.quiet = true;
    s.most_bytes = most_bytes;
    s.file = platform::stream_of(platform::open_read(path), "rb");
    if (s.file == nullptr) return false;
    measure_file(s);
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, s.file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0 || !decode_png(s) || s.warned) {
        release(s);
        return false;
    }
    *pixels = s.pixels;
    *size = s.size;
    *width = s.width;
    *height = s.height;
    *bytes_per_pixel = s.bytes_per_pixel;
    *stride = s.stride;
    s.pixels = nullptr;  // now the caller's
    release(s);
    return true;
}
