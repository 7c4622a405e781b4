/*
 * Turns a described image into PNG bytes in memory through libpng's write API and puts them on
 * disk as a separate step. Every file writer here ends in write_encoded, so the cut picture is
 * made by shortening finished bytes, not by stopping the encoder. Failures in libpng or in the
 * file system reach the caller as std::runtime_error.
 */
#include "support/png_test_files.h"
#include "support/test_helpers.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>

namespace {

// libpng hands its output over in pieces; the io pointer given to png_set_write_fn is the vector
// they are appended to.
void append_to_vector(png_structp png, png_bytep data, size_t length) {
    auto& out = *static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out.insert(out.end(), data, data + length);
}

void no_flush(png_structp) {}

}  // namespace

std::vector<uint8_t> encode_test_png(const png_test_image& img) {
    std::vector<uint8_t> encoded;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callback given, libpng reports an error by jumping back to here. The jump is
    // turned into an exception once the write struct is freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed encoding a test image");
    }
    png_set_write_fn(png, &encoded, append_to_vector, no_flush);
    png_set_IHDR(png, info, img.width, img.height, img.bit_depth, img.colour_type,
                 img.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    if (img.colour_type == PNG_COLOR_TYPE_PALETTE) {
        // The bound i + 2 takes whole triples: 7 palette bytes give two entries and the last byte
        // is ignored.
        for (size_t i = 0; i + 2 < img.palette_rgb.size(); i += 3)
            plte.push_back(png_color{img.palette_rgb[i], img.palette_rgb[i + 1], img.palette_rgb[i + 2]});
        png_set_PLTE(png, info, plte.data(), int(plte.size()));
    }
    if (!img.trns.empty()) {
        if (img.colour_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, img.trns.data(), int(img.trns.size()), nullptr);
        } else {
            png_color_16 key{};
            // Reads a big-endian value at byte i, or 0 where trns is too short: bytes 01 02 give
            // 258 at 0 and nothing for green or blue.
            auto v16 = [&](size_t i) {
                return png_uint_16(i + 1 < img.trns.size() ? (img.trns[i] << 8) | img.trns[i + 1] : 0);
            };
            key.gray = v16(0);
            key.red = v16(0);
            key.green = v16(2);
            key.blue = v16(4);
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    int channels = img.colour_type == 0 || img.colour_type == 3 ? 1
                   : img.colour_type == 4                        ? 2
                   : img.colour_type == 2                        ? 3
                                                                 : 4;
    // Rounded up to whole bytes: 10 pixels of 1-bit grey take (10 + 7) / 8 = 2 bytes, 3 RGB pixels
    // of 16 bits take 18.
    size_t row_bytes = (size_t(img.width) * channels * img.bit_depth + 7) / 8;
    std::vector<png_bytep> row_pointers(img.height);
    for (uint32_t r = 0; r < img.height; ++r)
        row_pointers[r] = const_cast<png_bytep>(img.rows.data() + r * row_bytes);
    // png_write_image reads row_bytes through each pointer, so the size must be checked before it
    // runs. Surplus bytes are ignored.
    if (img.rows.size() < row_bytes * img.height) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("too few row bytes for a test image");
    }
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return encoded;
}

namespace {

void write_encoded(const std::string& path, const std::vector<uint8_t>& encoded) {
    FILE* f = open_test_file(path, "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    bool written = std::fwrite(encoded.data(), 1, encoded.size(), f) == encoded.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes, so
    // a full disk may show only here.
    if (std::fclose(f) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void write_test_png(const std::string& path, const png_test_image& img) {
    write_encoded(path, encode_test_png(img));
}

void write_test_png_rgba(const std::string& path, uint32_t width, uint32_t height,
                         const std::vector<uint8_t>& rgba_top_down) {
    png_test_image img;
    img.width = width;
    img.height = height;
    img.colour_type = PNG_COLOR_TYPE_RGBA;
    img.rows = rgba_top_down;
    write_test_png(path, img);
}

void write_test_png_rgb(const std::string& path, uint32_t width, uint32_t height,
                        const std::vector<uint8_t>& rgb_top_down) {
    png_test_image img;
    img.width = width;
    img.height = height;
    img.colour_type = PNG_COLOR_TYPE_RGB;
    img.rows = rgb_top_down;
    write_test_png(path, img);
}

void write_cut_test_png(const std::string& path, uint8_t level) {
    png_test_image img;
    img.width = img.height = 8;
    img.rows.assign(8 * 8 * 4, level);
    std::vector<uint8_t> png = encode_test_png(img);
    png.resize(png.size() / 2);
    write_encoded(path, png);
}
