// The PNG writer: the same pixels as the BMP writer for the same call, read
// back through the project's readers; straight alpha; what it refuses.
#include "common/png/png_writer.h"
#include "common/png/png_mark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "common/image.h"
#include "common/image_files.h"
#include "support/picture_files.h"
#include "support/png_test_files.h"
#include "support/test_helpers.h"

namespace {

// A buffer of the given layout whose every byte differs from its
// neighbours, padding included, so that a byte taken from the wrong place
// shows.
std::vector<uint8_t> numbered(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

TEST(PngWriter, ReadsBackToTheSamePixelsAsTheBmpWriter) {
    scoped_temp_dir dir;
    const struct {
        uint32_t width, height, bpp, flags;
        uint32_t missing;  // bytes the buffer lacks at its end: left zero, as the BMP writer does
    } cases[] = {
        {1, 1, 4, 0, 0},
        {5, 3, 4, 0, 0},
        {5, 3, 3, 0, 0},  // rows padded to 16 bytes
        {2, 4, 3, 0, 0},
        {3, 2, 4, BMP_SWAP_RED_BLUE, 0},  // packsplit's raw pictures
        {3, 2, 3, BMP_SWAP_RED_BLUE, 0},
        {3, 4, 3, BMP_FLIP_ROWS, 0},
        {3, 2, 3, BMP_PACKED_ROWS, 0},
        {3, 2, 4, BMP_REVERSE_BYTES, 0},
        {3, 2, 3, BMP_FLIP_ROWS | BMP_PACKED_ROWS | BMP_SWAP_RED_BLUE, 0},
        // The data is deflated in bands of 256 KiB of rows: pictures of
        // several bands, a band of one row, rows wider than a band.
        {640, 480, 4, 0, 0},
        {1280, 205, 3, 0, 0},
        {87382, 3, 3, 0, 0},
        {70000, 2, 4, BMP_SWAP_RED_BLUE, 0},
        {1, 70000, 4, 0, 0},
        {640, 480, 4, 0, 1001},
        {5, 3, 3, BMP_FLIP_ROWS, 20},
        {640, 480, 3, BMP_SWAP_RED_BLUE, uint32_t(stride_for(640, 3)) * 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp
                                        << " flags " << c.flags);
        const size_t row = (c.flags & BMP_PACKED_ROWS) ? size_t(c.width) * c.bpp
                                                       : stride_for(c.width, c.bpp);
        std::vector<uint8_t> pixels = numbered(row * c.height - c.missing);
        const std::vector<uint8_t> before = pixels;
        ASSERT_EQ(write_bmp("a.bmp", pixels.data(), uint32_t(pixels.size()), c.width, c.height,
                            c.bpp, 0, nullptr, c.flags),
                  output_status::written);
        ASSERT_EQ(write_png("a.png", pixels.data(), uint32_t(pixels.size()), c.width, c.height,
                            c.bpp, 0, nullptr, c.flags),
                  output_status::written);
        EXPECT_EQ(pixels, before) << "the caller's buffer is left alone";
        decoded_picture png = read_picture("a.png");
        EXPECT_EQ(png, read_picture("a.bmp"));
        EXPECT_EQ(png.bytes_per_pixel, c.bpp);
    }
}

// The bands are compressed on several threads at once; the file must not
// depend on how many.
TEST(PngWriter, TheFileIsTheSameOnAnyNumberOfThreads) {
    scoped_temp_dir dir;
    for (uint32_t height : {1u, 69u, 70u, 71u, 700u}) {
        SCOPED_TRACE(height);
        const uint32_t width = 1250;  // 69 rows of 3 bytes a pixel make a band
        std::vector<uint8_t> pixels = numbered(size_t(stride_for(width, 3)) * height);
        std::vector<bytes> files;
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            output_file out(sys_path::as_given("t" + std::to_string(threads) + ".png"));
            ASSERT_TRUE(write_png_to(out, pixels.data(), uint32_t(pixels.size()), width, height, 3,
                                     0, false, threads));
            ASSERT_EQ(output_status::written, out.commit());
            files.push_back(read_file_bytes("t" + std::to_string(threads) + ".png"));
        }
        for (const bytes& f : files) EXPECT_EQ(files[0], f);
        ASSERT_EQ(output_status::written, write_bmp("t.bmp", pixels.data(), uint32_t(pixels.size()),
                                                     width, height, 3, 0, nullptr, 0));
        EXPECT_EQ(read_picture("t.bmp"), read_picture("t8.png"));
    }
}

TEST(PngWriter, FourBytesAreRgbaWithStraightAlphaAndThreeBytesRgb) {
    scoped_temp_dir dir;
    // One pixel each: blue 10, green 20, red 30, alpha 0 / 128. Colour under
    // alpha 0 must survive: the alpha is straight, not premultiplied.
    std::vector<uint8_t> transparent{10, 20, 30, 0};
    std::vector<uint8_t> half{10, 20, 30, 128};
    for (const auto& pixel : {transparent, half}) {
        ASSERT_EQ(write_png("p.png", pixel.data(), 4, 1, 1, 4, 0, nullptr, 0),
                  output_status::written);
        bytes file = read_file_bytes("p.png");
        ASSERT_GT(file.size(), 29u);
        EXPECT_EQ(file[24], 8) << "bit depth";
        EXPECT_EQ(file[25], 6) << "colour type RGBA";
        EXPECT_EQ(read_picture("p.png").top_down, pixel);
    }
    std::vector<uint8_t> rgb{10, 20, 30, 0};
    ASSERT_EQ(write_png("q.png", rgb.data(), 4, 1, 1, 3, 0, nullptr, 0), output_status::written);
    bytes file = read_file_bytes("q.png");
    EXPECT_EQ(file[24], 8);
    EXPECT_EQ(file[25], 2) << "colour type RGB";
    EXPECT_EQ(read_picture("q.png").top_down, (std::vector<uint8_t>{10, 20, 30}));
}

TEST(PngWriter, IsTheRegisteredWriterForPngNames) {
    scoped_temp_dir dir;
    EXPECT_EQ(codec_registry::instance().find_writer("png"), write_png);
    image img(3, 2, 4);
    for (uint32_t i = 0; i < img.size; ++i) img.pixels[i] = uint8_t(i * 5 + 1);
    ASSERT_EQ(save_image(img, "out.PNG"), output_status::written);
    ASSERT_EQ(save_image(img, "out.bmp"), output_status::written);
    EXPECT_EQ(read_picture("out.PNG"), read_picture("out.bmp"));
}

TEST(PngWriter, PicturesPngCannotHoldAreRefusedAndNothingIsLeft) {
    scoped_temp_dir dir;
    std::vector<uint8_t> pixels(64, 1);
    const struct {
        uint32_t width, height, bpp;
        const char* err;
    } cases[] = {
        {0, 3, 4, "x.png: a 0x3 picture of 4-byte pixels has no PNG form, not written\n"},
        {3, 0, 3, "x.png: a 3x0 picture of 3-byte pixels has no PNG form, not written\n"},
        {2, 2, 2, "x.png: a 2x2 picture of 2-byte pixels has no PNG form, not written\n"},
        {2, 2, 1, "x.png: a 2x2 picture of 1-byte pixels has no PNG form, not written\n"},
    };
    for (const auto& c : cases) {
        output_status status = output_status::written;
        run_result r = capture_fatal([&] {
            status = write_png("x.png", pixels.data(), uint32_t(pixels.size()), c.width,
                               c.height, c.bpp, 0, nullptr, 0);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(status, output_status::refused);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(list_directory("."), std::vector<std::string>{});
    }
}

TEST(PngWriter, FailedWriteLeavesTheOldFile) {
    SKIP_UNLESS_POSIX("file-size limit (ulimit -f) to make a write fail");
    scoped_temp_dir dir;
    write_file_text("big.png", "old");
    // Noise, so that the file stays far above the limit once deflated.
    std::vector<uint8_t> pixels(size_t(stride_for(200, 4)) * 200);
    uint32_t x = 12345;
    for (uint8_t& b : pixels) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    output_status status = output_status::written;
    run_result r = capture_fatal([&] {
        scoped_file_size_limit limit(1000);
        status = write_png("big.png", pixels.data(), uint32_t(pixels.size()), 200, 200, 4, 0,
                           nullptr, 0);
    });
    EXPECT_EQ(status, output_status::failed);
    EXPECT_EQ(r.err.rfind("Could not write big.png (", 0), 0u) << r.err;
    EXPECT_EQ(read_file_text("big.png"), "old");
    EXPECT_EQ(list_directory("."), std::vector<std::string>{"big.png"});
}

// A PNG file with a tEXt chunk of the given keyword and text put in after
// IHDR (after IDAT when late); the CRC is not looked at by the mark check.
std::vector<uint8_t> png_with_text(const std::string& keyword, const std::string& text, bool late) {
    png_test_image img;
    img.width = img.height = 1;
    img.colour_type = 2;
    img.rows = {0, 1, 2, 3};
    std::vector<uint8_t> file = encode_test_png(img);
    const std::string data = keyword + '\0' + text;
    std::vector<uint8_t> chunk{0, 0, 0, uint8_t(data.size()), 't', 'E', 'X', 't'};
    chunk.insert(chunk.end(), data.begin(), data.end());
    chunk.insert(chunk.end(), {0, 0, 0, 0});
    const size_t after_ihdr = 8 + 25;
    const size_t at = late ? file.size() - 12 : after_ihdr;  // before IEND: after IDAT
    file.insert(file.begin() + long(at), chunk.begin(), chunk.end());
    return file;
}

TEST(PngMark, TheToolsKnowTheirOwnPngs) {
    scoped_temp_dir dir;
    std::vector<uint8_t> rgb{1, 2, 3, 0};
    ASSERT_EQ(output_status::written, write_png("ours.png", rgb.data(), 4, 1, 1, 3, 0, nullptr, 0));
    EXPECT_TRUE(png_written_by_these_tools("ours.png"));
    EXPECT_EQ(0u, png_software_text().find("partsuite "));

    png_test_image plain;
    plain.width = plain.height = 1;
    plain.colour_type = 2;
    plain.rows = {0, 1, 2, 3};
    write_test_png("plain.png", plain);
    write_file_bytes("older.png", png_with_text("Software", "partsuite 0.9", false));
    write_file_bytes("other.png", png_with_text("Software", "GIMP 2.10", false));
    write_file_bytes("comment.png", png_with_text("Comment", "partsuite 1.1.0", false));
    write_file_bytes("late.png", png_with_text("Software", "partsuite 1.1.0", true));
    std::vector<uint8_t> cut = read_file_bytes("ours.png");
    cut.resize(40);  // within the mark's chunk
    write_file_bytes("cut.png", cut);
    write_file_text("bitmap.png", "BM not a PNG");
    EXPECT_TRUE(png_written_by_these_tools("older.png"));
    for (const char* name : {"plain.png", "other.png", "comment.png", "late.png", "cut.png",
                             "bitmap.png", "missing.png"})
        EXPECT_FALSE(png_written_by_these_tools(sys_path::as_given(name))) << name;
}

}  // namespace
