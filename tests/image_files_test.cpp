// Finding image files by name (position suffixes, other extensions), loading
// through the reader the first bytes choose, widening to blendable depths,
// and saving through the writer the extension chooses.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/codec_registry.h"
#include "common/image_files.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/test_helpers.h"

namespace {

// Exercises lookup, loading and saving of images, mostly on tiny files made in a fresh temporary
// directory. The lookup tests need only names, while the loading tests need real first bytes,
// because those select the reader. Where exact bytes matter, scoped_codec puts a test function
// into the codec registry, and that function shares a namespace-level variable with the test:
// canned is filled before a load, last_write is read after a save. Calls that end the process run
// under capture_fatal, which yields their status and error text. The value 111 marks a coordinate
// that no lookup has stored to.
const int32_t untouched = 111;

// result carries "./" when the request named no directory, and is the bare request when nothing
// matched. x and y stay at untouched when nothing matched, but become 0 when the matched name has
// no position, as with arm.bmp.
struct lookup_case {
    const char* what;
    std::vector<std::string> files;  // names ending in "/" are directories
    std::string request;
    std::string result;
    int32_t x, y;
};

// "parts/arm+x1y1.png" makes parts and then the file; "arm.png/" makes only the directory. The
// result of make_directory is ignored, so two files may share a parent. Names must not be empty,
// because back() is called on them.
void make_entries(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        // Every directory on the way (mkdir -p).
        for (size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
            make_directory(n.substr(0, slash));
        if (n.back() != '/') write_file_text(n, "x");
    }
}

TEST(FindImageFile, ResolvesRequestedNamesToFilesOnDisk) {
    const lookup_case cases[] = {
        {"position suffix", {"arm+x12y-40.png"}, "arm.png", "./arm+x12y-40.png", 12, -40},
        {"other extension", {"arm.bmp"}, "arm.png", "./arm.bmp", 0, 0},
        {"nothing matches", {"armour.png", "arm_b.png", "leg+x1y1.png"}, "arm.png", "arm.png",
         untouched, untouched},
        {"existing name with suffix", {"arm+x5y6.png"}, "arm+x5y6.png", "./arm+x5y6.png", 5, 6},
        {"existing name matches itself", {"arm.png", "arm.bmp"}, "arm.png", "./arm.png", 0, 0},
        {"suffix after a whole name wins", {"arm.png", "arm.png+x3y4.bmp"}, "arm.png",
         "./arm.png+x3y4.bmp", 3, 4},
        {"no numbers after +x", {"arm+xa.png"}, "arm.png", "./arm+xa.png", 0, 0},
        {"last +x counts", {"a+x1y2+x3y4.png"}, "a.png", "./a+x1y2+x3y4.png", 3, 4},
        {"request without extension", {"arm.png"}, "arm", "./arm.png", 0, 0},
        {"subdirectory", {"parts/arm+x1y1.png"}, "parts/arm.png", "parts/arm+x1y1.png", 1, 1},
        {"backslash subdirectory", {"parts/arm+x2y3.png"}, "parts\\arm.png",
         "parts\\arm+x2y3.png", 2, 3},
        {"case-insensitive match", {"Arm+x7y8.PNG"}, "ARM.png", "./Arm+x7y8.PNG", 7, 8},
        {"upper-case X is no suffix", {"arm+X7y8.png"}, "arm.png", "./arm+X7y8.png", 0, 0},
        // The name itself in another letter case opens it, as Windows
        // opens it: both builds take arm.Png, not arm.BMP by the stem.
        {"the name in another case", {"arm.zip", "arm.Png", "arm.BMP"}, "arm.png", "./arm.Png", 0,
         0},
        {"the name in another case, in a subdirectory", {"parts/ARM.PNG", "parts/arm.bmp"},
         "parts/arm.png", "parts/ARM.PNG", 0, 0},
        // The probe does not take the directory arm.png for the file; the
        // lookup goes on to the stem and finds the positioned part.
        {"directory named like the part", {"arm.png/", "arm+x4y5.bmp"}, "arm.png",
         "./arm+x4y5.bmp", 4, 5},
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, so that arm.bmp from one row cannot answer the request for
        // arm.png in the next.
        scoped_temp_dir dir;
        make_entries(c.files);
        // Reset for each row; otherwise a lookup that stores nothing would show the numbers of the
        // row before.
        int32_t x = untouched, y = untouched;
        EXPECT_EQ(c.result, find_image_file(c.request, &x, &y).shown());
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
    }
}

TEST(FindImageFile, PositionIsStoredOnlyWhenBothPlacesAreGiven) {
    scoped_temp_dir dir;
    write_file_text("arm+x12y-40.png", "x");
    int32_t x = untouched, y = untouched;
    // With one place null the file is still found, but the other place keeps 111 instead of
    // receiving 12 or -40.
    EXPECT_EQ("./arm+x12y-40.png", find_image_file("arm.png", &x, nullptr).shown());
    EXPECT_EQ("./arm+x12y-40.png", find_image_file("arm.png", nullptr, &y).shown());
    EXPECT_EQ(untouched, x);
    EXPECT_EQ(untouched, y);
}

TEST(FindPositionedFile, ReturnsTheEmptyStringWhenNothingMatches) {
    scoped_temp_dir dir;
    write_file_text("armour+x1y1.png", "x");
    int32_t x = untouched, y = untouched;
    // armour+x1y1.png starts with "arm" but has more letters before the "+x", so it is no match. A
    // directory that does not exist gives the same empty result, not an error.
    EXPECT_TRUE(find_positioned_file("arm", &x, &y).empty());
    EXPECT_TRUE(find_positioned_file("nodir/arm", &x, &y).empty());
    EXPECT_EQ(untouched, x);
    EXPECT_EQ(untouched, y);
}

// A stand-in reader that delivers a prepared buffer, so that the widening
// after each reader type is checked on exact bytes.
struct canned_picture {
    // canned_reader computes the stride from these fields but takes the size from the pixels
    // buffer, so the padding must be written out by hand: 3 pixels of 2 bytes are 6 bytes, padded
    // to 8.
    uint32_t width = 0, height = 0, bytes_per_pixel = 0;
    bytes pixels;  // bottom-up, padded
    std::vector<std::array<uint8_t, 4>> palette;
};
// The reader's signature has no room for test data, so it is passed here. Set it before each load.
canned_picture canned;

// The pixels go into a new[] buffer whose ownership passes to the caller, so canned itself stays
// intact. The path and the flags are ignored.
void canned_reader(const sys_path&, uint8_t** pixels, uint32_t* size, uint32_t* width,
                   uint32_t* height, uint32_t* bytes_per_pixel, uint32_t* stride, uint32_t,
                   uint32_t* palette_count, uint8_t** palette) {
    *pixels = new uint8_t[canned.pixels.size()];
    std::memcpy(*pixels, canned.pixels.data(), canned.pixels.size());
    *size = uint32_t(canned.pixels.size());
    *width = canned.width;
    *height = canned.height;
    *bytes_per_pixel = canned.bytes_per_pixel;
    *stride = (canned.width * canned.bytes_per_pixel + 3) & ~3u;
    // Unlike the pixels, the colour table is copied into storage the caller already provides.
    // Without a table, the count keeps whatever value the caller gave it.
    if (!canned.palette.empty()) {
        *palette_count = uint32_t(canned.palette.size());
        std::memcpy(*palette, canned.palette.data(), canned.palette.size() * 4);
    }
}

// Enters a codec under a type name for the lifetime of the object, then
// puts back what was there.
template <typename Codec>
class scoped_codec {
public:
    scoped_codec(std::map<std::string, Codec>& map, const std::string& type, Codec codec)
        : map_(map), type_(type) {
        // find() is used because map[type] would insert an entry, and a type that was absent would
        // then look as if it had been registered.
        auto it = map.find(type);
        had_ = it != map.end();
        if (had_) previous_ = it->second;
        map[type] = codec;
    }
    // Runs on early returns from a failed ASSERT too, so a fake codec does not leak into later
    // tests. A type that was absent is erased, not left with a null codec.
    ~scoped_codec() {
        if (had_)
            map_[type_] = previous_;
        else
            map_.erase(type_);
    }

private:
    // A reference, since the change must reach the registry's own map; that map has to outlive
    // this object.
    std::map<std::string, Codec>& map_;
    std::string type_;
    bool had_ = false;
    Codec previous_ = nullptr;
};

// picture is what the reader delivers; the two fields after it are what load_image must make of
// it, padding included.
struct widening_case {
    const char* what;
    canned_picture picture;
    uint32_t bytes_per_pixel;
    bytes pixels;
};

TEST(LoadImage, WidensBitmapsToBlendableDepths) {
    scoped_temp_dir dir;
    // Two letters are enough: they select the "bitmap" reader, which is replaced below and never
    // opens the file.
    write_file_text("part.bmp", "BM");
    scoped_codec<image_reader> fake(codec_registry::instance().readers, "bitmap", canned_reader);
    // Traced: indices 0, 1, 2 with a two-entry table give two colours and black, 9 bytes padded to
    // 12. Five bits widen as (v << 3) | (v >> 2), so 16 becomes 128 + 4 = 132, stored blue first.
    // Alpha is judged over the whole picture: a single 9 is enough to keep the other pixel's 0.
    const widening_case cases[] = {
        {"palette indices through the colour table; past the table is black",
         {3, 1, 1, {0, 1, 2, 0}, {{10, 20, 30, 0}, {40, 50, 60, 0}}},
         3, {10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0, 0}},
        {"5-5-5 by bit replication",
         {3, 1, 2, {0xFF, 0x7F, 0x00, 0x00, 0x01, 0x42, 0, 0}, {}},
         // 0x4201: red 16, green 16, blue 1 -> 132, 132, 8
         3, {255, 255, 255, 0, 0, 0, 8, 132, 132, 0, 0, 0}},
        {"32-bit with every alpha 0 becomes opaque",
         {2, 1, 4, {1, 2, 3, 0, 4, 5, 6, 0}, {}}, 4, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"32-bit that uses its alpha keeps it",
         {2, 1, 4, {1, 2, 3, 0, 4, 5, 6, 9}, {}}, 4, {1, 2, 3, 0, 4, 5, 6, 9}},
        {"24-bit unchanged", {1, 2, 3, {1, 2, 3, 0, 4, 5, 6, 0}, {}}, 3, {1, 2, 3, 0, 4, 5, 6, 0}},
        {"8-bit without a table as grey", {2, 1, 1, {7, 9, 0, 0}, {}}, 3, {7, 7, 7, 9, 9, 9, 0, 0}},
    };
    for (const widening_case& c : cases) {
        SCOPED_TRACE(c.what);
        canned = c.picture;
        image img;
        load_image("part.bmp", &img);
        EXPECT_EQ("./part.bmp", img.name.shown());
        EXPECT_EQ(c.picture.width, img.width);
        EXPECT_EQ(c.picture.height, img.height);
        EXPECT_EQ(c.bytes_per_pixel, img.bytes_per_pixel);
        EXPECT_EQ(((img.width * img.bytes_per_pixel + 3) & ~3u), img.stride);
        // Stops here on a mismatch, because the next line reads img.size bytes from the buffer.
        ASSERT_EQ(img.stride * img.height, img.size);
        EXPECT_EQ(c.pixels, bytes(img.pixels, img.pixels + img.size));
    }
}

TEST(LoadImage, WideningPastA32BitSizeEndsTheProcess) {
    scoped_temp_dir dir;
    write_file_text("huge.bmp", "BM");
    scoped_codec<image_reader> fake(codec_registry::instance().readers, "bitmap", canned_reader);
    // 60000 x 60000 index bytes fit a 32-bit size; three bytes a pixel do
    // not. The guard fires before any pixel is read, so a token buffer does.
    canned = {60000, 60000, 1, {0, 0, 0, 0}, {}};
    // 3,600,000,000 index bytes are below 4,294,967,296, but widening needs 10,800,000,000, which
    // would wrap.
    run_result r = capture_fatal([] {
        image img;
        load_image("huge.bmp", &img);
    });
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("./huge.bmp: image too large (60000x60000)\n", r.err);
}

TEST(LoadImage, WidensPngGreyToColourAndGreyAlphaToFourBytes) {
    scoped_temp_dir dir;
    png_test_image grey;
    grey.width = 2;
    grey.height = 1;
    // PNG colour type 0 is grey with one sample a pixel; type 4 adds an alpha sample, so its rows
    // below are twice as long.
    grey.colour_type = 0;
    grey.rows = {7, 9};
    write_test_png("grey.png", grey);
    png_test_image grey_alpha = grey;
    grey_alpha.colour_type = 4;
    grey_alpha.rows = {7, 100, 9, 200};
    write_test_png("grey_alpha+x3y-4.png", grey_alpha);

    image img;
    // A colour table left from an earlier picture must not colour a grey PNG.
    img.palette_count = 10;
    // Entries 7 and 9 are the ones the grey values would index, so a 250 in the result would
    // betray the old table.
    img.palette[7][0] = img.palette[9][0] = 250;
    load_image("grey.png", &img);
    EXPECT_EQ(3u, img.bytes_per_pixel);
    EXPECT_EQ((bytes{7, 7, 7, 9, 9, 9, 0, 0}), bytes(img.pixels, img.pixels + img.size));

    load_image("grey_alpha.png", &img);  // the record's earlier buffer is replaced
    EXPECT_EQ("./grey_alpha+x3y-4.png", img.name.shown());
    EXPECT_EQ(3, img.x);
    EXPECT_EQ(-4, img.y);
    EXPECT_EQ(4u, img.bytes_per_pixel);
    EXPECT_EQ((bytes{7, 7, 7, 100, 9, 9, 9, 200}), bytes(img.pixels, img.pixels + img.size));
}

TEST(LoadImage, ChoosesTheReaderByTheFirstBytesNotTheName) {
    scoped_temp_dir dir;
    write_test_png_rgba("really_png.bmp", 1, 1, {1, 2, 3, 4});
    // Given no record, load_image allocates one and the caller owns it.
    std::unique_ptr<image> img(load_image("really_png.bmp", nullptr));
    EXPECT_EQ(4u, img->bytes_per_pixel);
    // The PNG stores red, green, blue, alpha; the record holds blue first, so 1, 2, 3, 4 comes
    // back as 3, 2, 1, 4.
    EXPECT_EQ((bytes{3, 2, 1, 4}), bytes(img->pixels, img->pixels + img->size));

    // A 1 x 1 24-bit BMP stored under a .png name: the real BMP reader.
    bmp_fixture bmp;
    bmp.pixels = {5, 6, 7, 0};
    write_file_bytes("really_bmp.png", build_bmp(bmp));
    image from_bmp;
    load_image("really_bmp.png", &from_bmp);
    EXPECT_EQ(3u, from_bmp.bytes_per_pixel);
    EXPECT_EQ((bytes{5, 6, 7, 0}), bytes(from_bmp.pixels, from_bmp.pixels + from_bmp.size));
}

TEST(LoadImage, UnreadableFilesEndWithTheirMessage) {
    scoped_temp_dir dir;
    // Asserted, because without the directory the "folder" row would only repeat the missing-file
    // case.
    ASSERT_TRUE(make_directory("folder.png"));
    write_file_text("empty.png", "");
    write_file_text("one.png", "B");
    write_file_text("gif.png", "GIF89a");
    // The hex escape ends at P, so these are the first three bytes of the PNG signature and then a
    // wrong fourth.
    write_file_text("half_sig.png", "\x89PNX");
    struct case_row {
        const char* request;
        const char* line;
    } rows[] = {
        {"missing.png", "Could not open missing.png (No such file or directory)\n"},
        // The lookup passes over the directory folder.png: nothing is found.
        {"folder", "Could not open folder (No such file or directory)\n"},
        {"empty.png", "./empty.png: no image reader for filetype [unknown]\n"},
        {"one.png", "./one.png: no image reader for filetype [unknown]\n"},
        {"gif.png", "./gif.png: no image reader for filetype [unknown]\n"},
        {"half_sig.png", "./half_sig.png: no image reader for filetype [unknown]\n"},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.request);
        run_result r = capture_fatal([&] {
            image img;
            load_image(row.request, &img);
        });
        EXPECT_EQ(-1, r.status);
        EXPECT_EQ(row.line, r.err);
    }
}

// Keeps the pointers, not the data, so the test can check that the writer got the record's own
// buffers. They are valid only while that image lives.
struct written_call {
    std::string path;
    const uint8_t* pixels = nullptr;
    // flags starts at 99 so that a recorded 0 must have come from the call.
    uint32_t size = 0, width = 0, height = 0, bytes_per_pixel = 0, palette_count = 0, flags = 99;
    const uint8_t* palette = nullptr;
    int calls = 0;
};
written_call last_write;

output_status recording_writer(const sys_path& path, const uint8_t* pixels, uint32_t size,
                               uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                               uint32_t palette_count, const uint8_t* palette, uint32_t flags) {
    // The braced list is built before the assignment, so calls + 1 still reads the old count.
    last_write = {path.os(), pixels, size, width, height, bytes_per_pixel, palette_count, flags, palette,
                  last_write.calls + 1};
    return output_status::refused;
}

TEST(SaveImage, ChoosesTheWriterByTheLoweredExtension) {
    scoped_codec<image_writer> fake(codec_registry::instance().writers, "bitmap",
                                    recording_writer);
    image img(3, 2, 4);
    img.palette_count = 5;
    // The fake's status must come back unchanged. Nothing reaches the disk, so the merged
    // directory need not exist.
    EXPECT_EQ(output_status::refused, save_image(img, "merged/out+000.BMP"));
    EXPECT_EQ(1, last_write.calls);
    EXPECT_EQ("merged/out+000.BMP", last_write.path);
    EXPECT_EQ(img.pixels, last_write.pixels);
    EXPECT_EQ(img.size, last_write.size);
    EXPECT_EQ(3u, last_write.width);
    EXPECT_EQ(2u, last_write.height);
    EXPECT_EQ(4u, last_write.bytes_per_pixel);
    EXPECT_EQ(5u, last_write.palette_count);
    EXPECT_EQ(&img.palette[0][0], last_write.palette);
    EXPECT_EQ(0u, last_write.flags);
}

TEST(SaveImage, NamesWithoutAWriterEndTheProcess) {
    image img(1, 1, 4);
    // Only the last extension counts, and a dot in a directory name does not. A png is recognised
    // as a type yet has no writer, so its message names it.
    struct case_row {
        const char* path;
        const char* line;
    } rows[] = {
        {"out", "out: no image writer for filetype [unknown]\n"},
        {"out.png", "out.png: no image writer for filetype [png]\n"},
        {"out.PNG", "out.PNG: no image writer for filetype [png]\n"},
        {"out.bmp.gif", "out.bmp.gif: no image writer for filetype [unknown]\n"},
        {"dir.bmp/out", "dir.bmp/out: no image writer for filetype [unknown]\n"},
    };
    for (const case_row& row : rows) {
        run_result r = capture_fatal([&] { save_image(img, sys_path::as_given(row.path)); });
        EXPECT_EQ(-1, r.status) << row.path;
        EXPECT_EQ(row.line, r.err);
    }
}

TEST(SaveImage, WritesBmpFilesThroughTheRegisteredWriter) {
    scoped_temp_dir dir;
    image img(2, 2, 4);
    // Bytes 1 to 16 are all different, which exposes swapped rows or channels. The alphas 4, 8,
    // 12, 16 are not zero, so loading does not turn the picture opaque.
    for (uint32_t i = 0; i < img.size; ++i) img.pixels[i] = uint8_t(i + 1);
    save_image(img, "out.Bmp");
    image back;
    load_image("out.Bmp", &back);
    EXPECT_EQ(4u, back.bytes_per_pixel);
    EXPECT_EQ(bytes(img.pixels, img.pixels + img.size), bytes(back.pixels, back.pixels + back.size));
}

}  // namespace
