// The PNG reader: layout of the delivered buffer, 8-bit conversions checked
// against every PngSuite image, the failure line of each step, and the
// memory entry giving what the file gives.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/png/png_reader.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/test_helpers.h"
#include "support/tsv_file.h"

namespace {

struct decoded {
    bytes pixels;
    uint32_t size = 0, width = 0, height = 0, bytes_per_pixel = 0, stride = 0;
};

decoded decode(const std::string& path) {
    decoded d;
    uint8_t* pixels = nullptr;
    uint32_t palette_count = 0;
    read_png(sys_path::as_given(path), &pixels, &d.size, &d.width, &d.height, &d.bytes_per_pixel, &d.stride, 0,
             &palette_count, nullptr);
    d.pixels.assign(pixels, pixels + d.size);
    delete[] pixels;
    return d;
}

decoded decode_bytes(const bytes& file, const std::string& name) {
    decoded d;
    uint8_t* pixels = nullptr;
    uint32_t palette_count = 0;
    read_png_memory(file.data(), file.size(), sys_path::as_given(name), &pixels, &d.size, &d.width, &d.height,
                    &d.bytes_per_pixel, &d.stride, 0, &palette_count, nullptr);
    d.pixels.assign(pixels, pixels + d.size);
    delete[] pixels;
    return d;
}

// The delivered bottom-up, padded B-G-R(-A) or grey(-alpha) buffer as
// top-down packed RGBA, the layout of the reference decodes. Fails the test
// when a padding byte is not 0.
bytes to_rgba_top_down(const decoded& d) {
    bytes out;
    out.reserve(size_t(d.width) * d.height * 4);
    for (uint32_t row = 0; row < d.height; ++row) {
        const uint8_t* p = d.pixels.data() + size_t(d.height - 1 - row) * d.stride;
        for (uint32_t col = 0; col < d.width; ++col, p += d.bytes_per_pixel) {
            switch (d.bytes_per_pixel) {
                case 1: out.insert(out.end(), {p[0], p[0], p[0], 255}); break;
                case 2: out.insert(out.end(), {p[0], p[0], p[0], p[1]}); break;
                case 3: out.insert(out.end(), {p[2], p[1], p[0], 255}); break;
                case 4: out.insert(out.end(), {p[2], p[1], p[0], p[3]}); break;
                default: ADD_FAILURE() << "bytes_per_pixel " << d.bytes_per_pixel; return out;
            }
        }
        for (uint32_t i = d.width * d.bytes_per_pixel; i < d.stride; ++i)
            if (p[i - d.width * d.bytes_per_pixel] != 0) ADD_FAILURE() << "padding not 0, row " << row;
    }
    return out;
}

struct manifest_row {
    std::string name;
    uint32_t width = 0, height = 0;
    int colour_type = 0, bit_depth = 0;
    bool has_trns = false;
};

std::vector<manifest_row> read_manifest(const std::string& dir) {
    std::vector<manifest_row> rows;
    // A row whose last column (the chunk list) is empty still has 13 fields.
    for (const std::vector<std::string>& f : read_tsv_rows(dir + "/MANIFEST.tsv")) {
        if (f.size() < 13) continue;
        manifest_row r;
        r.name = f[0];
        r.width = uint32_t(std::atoi(f[1].c_str()));
        r.height = uint32_t(std::atoi(f[2].c_str()));
        r.colour_type = std::atoi(f[3].c_str());
        r.bit_depth = std::atoi(f[4].c_str());
        r.has_trns = f[12].find("tRNS") != std::string::npos;
        rows.push_back(r);
    }
    return rows;
}

// Bytes per pixel after the 8-bit conversions: grey stays 1, grey with
// alpha 2; a tRNS chunk adds alpha; palettes become colour.
uint32_t expected_bytes_per_pixel(const manifest_row& r) {
    switch (r.colour_type) {
        case 0: return r.has_trns ? 2 : 1;
        case 4: return 2;
        case 2:
        case 3: return r.has_trns ? 4 : 3;
        default: return 4;
    }
}

const std::string pngsuite_dir() { return test_data_dir() + "/pngsuite"; }

bool is_step_line(const std::string& out, const std::string& path) {
    for (const char* step : {"png_sig_cmp()", "setjmp(png_jmpbuf())", "png_read_image()"})
        if (out == path + ": read_png failed " + step + "\n") return true;
    return false;
}

TEST(ReadPng, DecodesEveryPngSuiteImageLikeTheReference) {
    std::vector<manifest_row> rows = read_manifest(pngsuite_dir());
    ASSERT_EQ(175u, rows.size()) << "PngSuite has 175 images, each a row of MANIFEST.tsv";
    for (const manifest_row& r : rows) {
        if (r.name[0] == 'x') continue;  // the corrupt ones, below
        SCOPED_TRACE(r.name);
        decoded d = decode(pngsuite_dir() + "/" + r.name);
        ASSERT_EQ(r.width, d.width);
        ASSERT_EQ(r.height, d.height);
        EXPECT_EQ(expected_bytes_per_pixel(r), d.bytes_per_pixel);
        EXPECT_EQ(((r.width * d.bytes_per_pixel + 3) & ~3u), d.stride);
        ASSERT_EQ(d.stride * d.height, d.size);

        std::string stem = r.name.substr(0, r.name.size() - 4);
        bytes expected = read_file_bytes(pngsuite_dir() + "/" + stem + ".rgba");
        bytes got = to_rgba_top_down(d);
        ASSERT_EQ(expected.size(), got.size());
        // Exact for 16-bit sources too: they are scaled with rounding, as the
        // reference is; taking the high byte would be one step low in places.
        size_t off = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != expected[i]) ++off;
        EXPECT_EQ(0u, off) << "bytes differing from the reference";
    }
}

TEST(ReadPng, RejectsEveryCorruptPngSuiteImageWithTheStepLine) {
    size_t corrupt = 0;
    for (const manifest_row& r : read_manifest(pngsuite_dir())) {
        if (r.name[0] != 'x') continue;
        ++corrupt;
        std::string path = pngsuite_dir() + "/" + r.name;
        run_result res = capture_fatal([&] { decode(path); });
        EXPECT_EQ(-1, res.status) << r.name;
        EXPECT_TRUE(is_step_line(res.out, path)) << r.name << ": [" << res.out << "]";
    }
    EXPECT_EQ(14u, corrupt) << "PngSuite holds 14 corrupt x* images";
}

TEST(ReadPng, LaysOutRowsBottomUpInBlueGreenRedWithZeroPadding) {
    // 3 x 2 RGB: top row 1..9, bottom row 11..19 (R, G, B per pixel).
    png_test_image rgb{3, 2, PNG_COLOR_TYPE_RGB, 8, false,
                       {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}, {}, {}};
    decoded d = decode_bytes(encode_test_png(rgb), "rgb.png");
    EXPECT_EQ(3u, d.bytes_per_pixel);
    EXPECT_EQ(12u, d.stride);
    EXPECT_EQ(24u, d.size);
    EXPECT_EQ((bytes{13, 12, 11, 16, 15, 14, 19, 18, 17, 0, 0, 0,  // bottom row first
                     3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}),
              d.pixels);
}

TEST(ReadPng, DeliversEachColourTypeWithItsOwnPixelSize) {
    struct case_row {
        const char* what;
        png_test_image png;
        uint32_t bytes_per_pixel, stride;
        bytes buffer;
    } rows[] = {
        {"RGBA 5x1", {5, 1, PNG_COLOR_TYPE_RGBA, 8, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {}, {}},
         4, 20, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16, 19, 18, 17, 20}},
        {"grey 5x2", {5, 2, PNG_COLOR_TYPE_GRAY, 8, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {}},
         1, 8, {6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}},
        {"grey+alpha 3x1", {3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {10, 255, 20, 128, 30, 0}, {}, {}},
         2, 8, {10, 255, 20, 128, 30, 0, 0, 0}},
        {"palette 2x1 to BGR", {2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {1, 0}, {10, 20, 30, 40, 50, 60}, {}},
         3, 8, {60, 50, 40, 30, 20, 10, 0, 0}},
        {"palette with tRNS to BGRA", {2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1}, {10, 20, 30, 40, 50, 60}, {7}},
         4, 8, {30, 20, 10, 7, 60, 50, 40, 255}},
        {"2-bit grey widened", {4, 1, PNG_COLOR_TYPE_GRAY, 2, false, {0x1B}, {}, {}},
         1, 4, {0, 85, 170, 255}},
        // 0x0081 -> 1 and 0x12A0 -> 19 where taking the high byte gives 0 and 18.
        {"16-bit RGB scaled with rounding", {1, 1, PNG_COLOR_TYPE_RGB, 16, false, {0x00, 0x81, 0x12, 0xA0, 0x00, 0x80}, {}, {}},
         3, 4, {0, 19, 1, 0}},
        {"grey with tRNS key gains alpha", {2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {9, 10}, {}, {0, 9}},
         2, 4, {9, 0, 10, 255}},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.what);
        const bytes file = encode_test_png(row.png);
        uint8_t* pixels = nullptr;
        uint32_t size = 0, width = 0, height = 0, bpp = 0, stride = 0;
        uint32_t palette_count = 77;
        uint8_t store[4] = {1, 2, 3, 4};
        uint8_t* palette = store;
        read_png_memory(file.data(), file.size(), "t.png", &pixels, &size, &width, &height, &bpp,
                        &stride, 0, &palette_count, &palette);
        bytes got(pixels, pixels + size);
        delete[] pixels;
        EXPECT_EQ(row.png.width, width);
        EXPECT_EQ(row.png.height, height);
        EXPECT_EQ(row.bytes_per_pixel, bpp);
        EXPECT_EQ(row.stride, stride);
        EXPECT_EQ(row.buffer, got);
        // A PNG's colour table is never delivered.
        EXPECT_EQ(77u, palette_count);
        EXPECT_EQ(store, palette);
        EXPECT_EQ((bytes{1, 2, 3, 4}), bytes(store, store + 4));
    }
}

png_test_image patterned_rgba(uint32_t width, uint32_t height, bool interlaced) {
    png_test_image img;
    img.width = width;
    img.height = height;
    img.colour_type = PNG_COLOR_TYPE_RGBA;
    img.interlaced = interlaced;
    for (uint32_t i = 0; i < width * height * 4; ++i) img.rows.push_back(uint8_t(i * 7 + i / 13));
    return img;
}

TEST(ReadPng, InterlacedFileGivesTheSameBufferAsThePlainOne) {
    const bytes plain_file = encode_test_png(patterned_rgba(13, 11, false));
    const bytes adam7_file = encode_test_png(patterned_rgba(13, 11, true));
    ASSERT_NE(plain_file, adam7_file);
    decoded plain = decode_bytes(plain_file, "plain.png");
    decoded adam7 = decode_bytes(adam7_file, "adam7.png");
    EXPECT_EQ(plain.pixels, adam7.pixels);
    EXPECT_EQ(plain.stride, adam7.stride);
}

TEST(ReadPng, PngNamedBmpIsStillDecodedAsPng) {
    scoped_temp_dir dir;
    write_test_png_rgb("x.BMP", 1, 1, {1, 2, 3});
    decoded d = decode("x.BMP");
    EXPECT_EQ(3u, d.bytes_per_pixel);
    EXPECT_EQ((bytes{3, 2, 1, 0}), d.pixels);
}

// A 2 x 1 24-bit bottom-up BMP: blue-green-red pixels (1,2,3) (4,5,6).
bytes tiny_bmp() {
    bmp_fixture f;
    f.width = 2;
    f.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    return build_bmp(f);
}

TEST(ReadPng, NamesContainingBmpGoToTheBmpReader) {
    scoped_temp_dir dir;
    for (const char* name : {"part.bmp", "Part.BmP.png", "x.bmpfile"}) {
        SCOPED_TRACE(name);
        write_file_bytes(name, tiny_bmp());
        decoded d = decode(name);
        EXPECT_EQ(2u, d.width);
        EXPECT_EQ(3u, d.bytes_per_pixel);
        EXPECT_EQ((bytes{1, 2, 3, 4, 5, 6, 0, 0}), d.pixels);
    }
    // A missing one is the BMP reader's to report too.
    run_result r = capture_fatal([] { decode("gone.Bmp"); });
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Could not open gone.Bmp (No such file or directory)\n", r.err);
}

// Signature, IHDR and the start of an IDAT chunk whose data the file then
// claims to hold: enough for the header to be read.
bytes png_header_only(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type,
                      uint32_t idat_length) {
    bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    };
    be32(13);
    size_t chunk_start = b.size();
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    be32(width);
    be32(height);
    b.insert(b.end(), {bit_depth, colour_type, 0, 0, 0});
    be32(uint32_t(crc32(0, b.data() + chunk_start, uInt(b.size() - chunk_start))));
    be32(idat_length);
    b.insert(b.end(), {'I', 'D', 'A', 'T'});
    return b;
}

TEST(ReadPng, EachFailingStepPrintsItsLineOnStandardOutput) {
    scoped_temp_dir dir;
    ASSERT_TRUE(make_directory("folder.png"));
    write_file_text("short.png", "\x89PN");
    write_file_text("text.png", "not a PNG file at all");
    bytes bad_ihdr = png_header_only(4, 4, 8, 2, 10);
    bad_ihdr[20] ^= 1;  // breaks the IHDR CRC
    write_file_bytes("bad_ihdr.png", bad_ihdr);
    // 30000 x 30000 RGBA promised by a file of a few dozen bytes: refused
    // before 3.6 GB are allocated.
    write_file_bytes("huge.png", png_header_only(30000, 30000, 8, 6, 100));
    {
        // 1000000 x 1100 16-bit RGBA: 4.4 GB of 8-bit pixels, more than a
        // 32-bit size holds, in a (sparse) file large enough to hold its data.
        write_file_bytes("too_large.png", png_header_only(1000000, 1100, 16, 6, 9000000));
        ASSERT_EQ(0, truncate("too_large.png", 9000100));
    }
    struct case_row {
        const char* path;
        const char* step;
        const char* libpng_says;  // on standard error, or "" for nothing
    } rows[] = {
        {"missing.png", "fopen()", ""},
        {"folder.png", "fopen()", ""},
        {"short.png", "png_sig_cmp()", ""},
        {"text.png", "png_sig_cmp()", ""},
        {"bad_ihdr.png", "setjmp(png_jmpbuf())", "CRC error"},
        {"huge.png", "setjmp(png_jmpbuf())", "larger than its file could hold"},
        {"too_large.png", "setjmp(png_jmpbuf())", "too large for a 32-bit buffer size"},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.path);
        run_result r = capture_fatal([&] { decode(row.path); });
        EXPECT_EQ(-1, r.status);
        EXPECT_EQ(std::string(row.path) + ": read_png failed " + row.step + "\n", r.out);
        if (*row.libpng_says == 0)
            EXPECT_EQ("", r.err);
        else
            EXPECT_NE(std::string::npos, r.err.find(row.libpng_says)) << r.err;
    }
}

TEST(ReadPng, TruncatedImageDataFailsInTheRowRead) {
    scoped_temp_dir dir;
    write_test_png("whole.png", patterned_rgba(64, 64, false));
    bytes whole = read_file_bytes("whole.png");
    write_file_bytes("cut.png", bytes(whole.begin(), whole.begin() + whole.size() / 2));
    run_result r = capture_fatal([&] { decode("cut.png"); });
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("cut.png: read_png failed png_read_image()\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("libpng error")) << r.err;
}

// read_png_memory over a file's bytes, under the file's path, gives what
// read_png gives for the file: the same buffer, or the same step line on
// standard output and the same libpng words on standard error. Every
// PngSuite image, and files that fail at each step read_png_memory has: a
// short or foreign signature, a broken header, a header promising more than
// the bytes could hold (measured against the buffer's size), data cut short,
// and BMP bytes under a .bmp name.
TEST(ReadPngMemory, GivesWhatTheFileGives) {
    scoped_temp_dir dir;
    std::vector<std::string> paths;
    for (const manifest_row& r : read_manifest(pngsuite_dir())) paths.push_back(pngsuite_dir() + "/" + r.name);
    write_file_text("short.png", "\x89PN");
    write_file_text("empty.png", "");
    write_file_text("text.png", "not a PNG file at all");
    bytes bad_ihdr = png_header_only(4, 4, 8, 2, 10);
    bad_ihdr[20] ^= 1;
    write_file_bytes("bad_ihdr.png", bad_ihdr);
    write_file_bytes("huge.png", png_header_only(30000, 30000, 8, 6, 100));
    // Small enough for the whole of it to be held (but not the pixels).
    bytes header_for_large = png_header_only(1000000, 1100, 16, 6, 9000000);
    header_for_large.resize(9000100, 0);
    write_file_bytes("too_large.png", header_for_large);
    const bytes whole = encode_test_png(patterned_rgba(64, 64, false));
    write_file_bytes("cut.png", bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
    write_file_bytes("whole.png", whole);
    write_file_bytes("part.bmp", tiny_bmp());
    write_file_bytes("broken.bmp", bytes{'B', 'M', 1, 2});
    for (const char* name : {"short.png", "empty.png", "text.png", "bad_ihdr.png", "huge.png",
                             "too_large.png", "cut.png", "whole.png", "part.bmp", "broken.bmp"})
        paths.push_back(name);

    size_t failures = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const bytes file = read_file_bytes(path);
        decoded from_file, from_memory;
        run_result file_run = capture_fatal([&] { from_file = decode(path); });
        run_result memory_run = capture_fatal([&] { from_memory = decode_bytes(file, path); });
        EXPECT_EQ(memory_run.status, file_run.status);
        EXPECT_EQ(memory_run.out, file_run.out);
        EXPECT_EQ(memory_run.err, file_run.err);
        EXPECT_EQ(from_memory.pixels, from_file.pixels);
        EXPECT_EQ(from_memory.size, from_file.size);
        EXPECT_EQ(from_memory.width, from_file.width);
        EXPECT_EQ(from_memory.height, from_file.height);
        EXPECT_EQ(from_memory.bytes_per_pixel, from_file.bytes_per_pixel);
        EXPECT_EQ(from_memory.stride, from_file.stride);
        failures += file_run.status != 0;
    }
    // The 14 corrupt PngSuite images and the 8 broken files above fail; the
    // comparison covers failures as well as decodes.
    EXPECT_EQ(22u, failures);
}

TEST(ReadPngMemory, NamesTheBufferInItsLines) {
    run_result r = capture_fatal([] { decode_bytes(bytes{'G', 'I', 'F', '8'}, "in memory.png"); });
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("in memory.png: read_png failed png_sig_cmp()\n", r.out);
    r = capture_fatal([] { decode_bytes(bytes{}, "chip.BMP"); });
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, r.err.rfind("chip.BMP: unsupported bitmap (", 0)) << r.err;
}

}  // namespace
