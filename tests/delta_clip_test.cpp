// Deltas cut to their base before they are widened: load_image with a clip
// keeps exactly the pixels of the whole load inside it, and deltaweld writes
// the same bytes as loading, keying and blending the whole delta does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/image_files.h"
#include "common/blend/blend.h"
#include "deltaweld/delta_preparation.h"
#include "deltaweld/deltaweld_run.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/test_helpers.h"

namespace {

// The clip and position tables below are worked out against this 7 x 5 size. At 1, 2 and 3 bytes
// per pixel a BMP row of 7, 14 or 21 bytes is padded to 8, 16 or 24.
constexpr uint32_t delta_width = 7, delta_height = 5;  // rows of 1-3 bytes end in padding

// Some value of every sample, with black (keyed) pixels among them.
uint8_t sample(uint32_t c, uint32_t r, uint32_t k) {
    // The test leaves out k, so all samples of a pixel turn 0 together and the pixel is truly
    // black: columns 0 and 4 in row 0, columns 2 and 6 in row 1. With an alpha sample, that is 0
    // too.
    if ((c + 2 * r) % 4 == 0) return 0;
    // The sum wraps at 256: column 6, row 4, sample 3 gives 672, stored as 160.
    return uint8_t(31 * c + 57 * r + 83 * k + 9);
}

// A BMP of delta_width x delta_height, bits per pixel, bottom-up rows from
// bytes_at(column, row from the top, byte index).
void write_bmp_delta(const std::string& path, uint16_t bits, const bytes& palette,
                     const std::function<uint8_t(uint32_t, uint32_t, uint32_t)>& bytes_at) {
    bmp_fixture f;
    f.width = delta_width;
    f.height = delta_height;
    f.bits = bits;
    f.palette = palette;
    f.colours_used = uint32_t(palette.size() / 4);
    // The mask rounds up to a multiple of 4: at 24 bits, 21 + 3 = 24 stays 24.
    uint32_t bpp = bits / 8, stride = (delta_width * bpp + 3) & ~3u;
    f.pixels.assign(size_t(stride) * delta_height, 0);
    // Row 0 is the top of the picture but goes last in the file: at 24 bits it starts at byte 4 *
    // 24 = 96. Padding keeps the 0 set above.
    for (uint32_t r = 0; r < delta_height; ++r)
        for (uint32_t c = 0; c < delta_width; ++c)
            for (uint32_t k = 0; k < bpp; ++k)
                f.pixels[(delta_height - 1 - r) * stride + c * bpp + k] = bytes_at(c, r, k);
    write_file_bytes(path, build_bmp(f));
}

void write_png_delta(const std::string& path, int colour_type, int bit_depth,
                     uint32_t channels) {
    png_test_image img;
    img.width = delta_width;
    img.height = delta_height;
    img.colour_type = colour_type;
    img.bit_depth = bit_depth;
    // Rounded up to whole bytes: seven 1-bit pixels take (7 + 7) / 8 = 1 byte, seven RGBA pixels
    // 28.
    size_t row_bytes = (size_t(delta_width) * channels * bit_depth + 7) / 8;
    img.rows.assign(row_bytes * delta_height, 0);
    for (uint32_t r = 0; r < delta_height; ++r)
        for (uint32_t c = 0; c < delta_width; ++c) {
            if (bit_depth == 1) {
                // The leftmost pixel is the highest bit: column 0 sets 0x80, column 6 sets 0x02,
                // and the lowest bit stays unused. Black samples are even, so they leave their bit
                // clear.
                if (sample(c, r, 0) & 1) img.rows[r * row_bytes + c / 8] |= uint8_t(0x80 >> (c % 8));
                continue;
            }
            for (uint32_t k = 0; k < channels; ++k)
                img.rows[r * row_bytes + c * channels + k] = sample(c, r, k);
        }
    write_test_png(path, img);
}

// The name is both the path to write and, except for the one with a position suffix, the name the
// loader is asked for.
struct delta_file {
    const char* name;
    std::function<void(const std::string&)> write;
};

const std::vector<delta_file>& delta_files() {
    static const std::vector<delta_file> all = {
        {"pal8.bmp",
         [](const std::string& p) {
             // Four entries of four bytes, the first one black. The indices below are taken modulo
             // 4, so they stay inside the palette and index 0 gives pixels to key.
             bytes palette = {0, 0, 0, 0, 10, 200, 30, 0, 250, 5, 90, 0, 40, 40, 40, 0};
             write_bmp_delta(p, 8, palette, [](uint32_t c, uint32_t r, uint32_t) {
                 return uint8_t((c + 3 * r) % 4);
             });
         }},
        {"grey.png", [](const std::string& p) { write_png_delta(p, 0, 8, 1); }},
        {"grey1.png", [](const std::string& p) { write_png_delta(p, 0, 1, 1); }},
        {"grey_alpha.png", [](const std::string& p) { write_png_delta(p, 4, 8, 2); }},
        {"rgb555.bmp",
         [](const std::string& p) {
             // Byte 1 is the high byte of the little-endian pixel; the mask clears its top bit,
             // which 5-5-5 colour leaves unused.
             write_bmp_delta(p, 16, {}, [](uint32_t c, uint32_t r, uint32_t k) {
                 return k == 0 ? sample(c, r, 0) : uint8_t(sample(c, r, 1) & 0x7F);
             });
         }},
        {"rgb.png", [](const std::string& p) { write_png_delta(p, 2, 8, 3); }},
        {"rgba.png", [](const std::string& p) { write_png_delta(p, 6, 8, 4); }},
        {"rgb+x40y50.bmp",  // 24-bit; the suffix gives the record a position
         [](const std::string& p) {
             write_bmp_delta(p, 24, {}, [](uint32_t c, uint32_t r, uint32_t k) {
                 return sample(c, r, k);
             });
         }},
        {"zero_alpha.bmp",  // 32-bit, alpha never used: opaque
         [](const std::string& p) {
             write_bmp_delta(p, 32, {}, [](uint32_t c, uint32_t r, uint32_t k) {
                 return k == 3 ? uint8_t(0) : sample(c, r, k);
             });
         }},
        {"left_alpha_zero.bmp",  // 32-bit, alpha 0 only in columns 0-2
         [](const std::string& p) {
             // Whether alpha is used must be judged from the whole file. At x = 4 on the
             // 6-pixel-wide base only columns 0 and 1 remain, all with alpha 0; judged from the
             // cut alone they would become opaque, unlike in the whole load.
             write_bmp_delta(p, 32, {}, [](uint32_t c, uint32_t r, uint32_t k) {
                 return k == 3 ? uint8_t(c < 3 ? 0 : 77) : sample(c, r, k);
             });
         }},
    };
    return all;
}

TEST(LoadImageClip, KeepsExactlyTheWholeLoadsPixelsInsideTheClip) {
    scoped_temp_dir dir;
    // The expected rectangle is the overlap with the picture: a clip from (-2, -1) of 6 x 5 covers
    // columns -2 to 3 and rows -1 to 3, which leaves 4 x 4 at (0, 0). No overlap is expected as
    // all zeros.
    struct clip_case {
        picture_rect clip;
        picture_rect kept;
    } clips[] = {
        {{-2, -1, 6, 5}, {0, 0, 4, 4}},
        {{3, 2, 100, 100}, {3, 2, 4, 3}},
        {{2, 1, 3, 2}, {2, 1, 3, 2}},
        {{0, 0, 7, 5}, {0, 0, 7, 5}},
        {{-100, -100, 1000, 1000}, {0, 0, 7, 5}},
        {{7, 0, 5, 5}, {0, 0, 0, 0}},     // right of the picture
        {{0, -5, 7, 5}, {0, 0, 0, 0}},    // above it
        {{-3, 4, 3, 9}, {0, 0, 0, 0}},    // left of it
    };
    for (const delta_file& d : delta_files()) {
        d.write(d.name);
        std::string requested = d.name;
        if (requested == "rgb+x40y50.bmp") requested = "rgb.bmp";
        image whole;
        load_image(requested, &whole);
        for (const clip_case& c : clips) {
            SCOPED_TRACE(std::string(d.name) + " clip at " + std::to_string(c.clip.x) + ", " +
                         std::to_string(c.clip.y));
            // load_image writes the kept rectangle back into its argument, so it gets a copy and
            // the table entry stays intact for the next delta.
            picture_rect clip = c.clip;
            image cut;
            load_image(requested, &cut, &clip);
            EXPECT_EQ(clip.x, c.kept.x);
            EXPECT_EQ(clip.y, c.kept.y);
            EXPECT_EQ(clip.width, c.kept.width);
            EXPECT_EQ(clip.height, c.kept.height);
            EXPECT_EQ(cut.name, whole.name);
            // The picture's own position does not move with the cut; the offset of the kept part
            // is reported only through the clip rectangle.
            EXPECT_EQ(cut.x, whole.x);
            EXPECT_EQ(cut.y, whole.y);
            EXPECT_EQ(cut.bytes_per_pixel, whole.bytes_per_pixel);
            ASSERT_EQ(cut.width, c.kept.width);
            ASSERT_EQ(cut.height, c.kept.height);
            image want = whole.crop_region(uint32_t(clip.x), uint32_t(clip.y), clip.width,
                                           clip.height, CROP_FROM_TOP);
            // This has to stop the test on a mismatch, since the comparison after it reads
            // want.size bytes from both buffers.
            ASSERT_EQ(cut.size, want.size);
            EXPECT_EQ(std::memcmp(cut.pixels, want.pixels, want.size), 0);
        }
    }
}

// Narrowing without this could wrap: the lowest 32-bit x less a base position of 100 would come
// out as a large positive offset, putting a far-left delta far to the right.
int32_t held_to_32_bits(int64_t offset) {
    if (offset > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (offset < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(offset);
}

// What the run wrote before deltas were cut: the whole delta loaded, keyed
// and blended.
bytes whole_delta_result(const std::string& base_name, const std::string& delta_name,
                         int32_t x, int32_t y) {
    image base;
    load_image(base_name, &base);
    image delta;
    load_image(delta_name, &delta);
    // Keying comes before the blend and also widens the delta to 4 bytes per pixel, the value the
    // call below then reads.
    apply_colour_key(delta);
    // The offset is the line's position less the base's own: 97 - 100 = -3 for the placed base.
    // The delta's recorded position plays no part.
    blend_rect(base.pixels, base.width, base.height, base.bytes_per_pixel, delta.pixels,
               delta.width, delta.height, delta.bytes_per_pixel,
               held_to_32_bits(int64_t(x) - base.x), held_to_32_bits(int64_t(y) - base.y));
    save_image(base, "reference.bmp");
    return read_file_bytes("reference.bmp");
}

TEST(DeltaweldClip, OutputIsTheSameAsBlendingTheWholeDelta) {
    struct position {
        const char* base;
        int32_t x, y;
    } positions[] = {
        {"base.png", 0, 0},     {"base.png", -3, -2}, {"base.png", 3, 2},
        {"base.png", -2, 3},    {"base.png", 4, -3},  {"base.png", 6, 0},   // wholly right
        {"base.png", -7, 1},    {"base.png", 1, -5},  {"base.png", 0, 5},   // left, above, below
        {"base.png", std::numeric_limits<int32_t>::min(), 0},
        {"base4.png", -1, -1},  {"base4.png", 2, 1},
        {"placed.png", 97, 52},  // found as placed+x100y50.png: at (-3, 2) on it
    };
    for (const delta_file& d : delta_files()) {
        for (const position& p : positions) {
            SCOPED_TRACE(std::string(d.name) + " on " + p.base + " at " + std::to_string(p.x) +
                         ", " + std::to_string(p.y));
            // A fresh directory for each pair keeps an earlier output from being found as input:
            // the run on the suffixed delta leaves an rgb.bmp, the very name the next pair asks
            // for.
            scoped_temp_dir dir;
            std::vector<uint8_t> rgb, rgba;
            // 30 is 6 x 5 pixels. The largest value is 250, so none wraps, and alpha runs from 40
            // to 243.
            for (uint32_t i = 0; i < 30; ++i) {
                rgb.insert(rgb.end(), {uint8_t(8 * i), uint8_t(250 - 5 * i), 100});
                rgba.insert(rgba.end(), {uint8_t(8 * i), 60, uint8_t(3 * i), uint8_t(40 + 7 * i)});
            }
            write_test_png_rgb("base.png", 6, 5, rgb);
            write_test_png_rgba("base4.png", 6, 5, rgba);
            write_test_png_rgb("placed+x100y50.png", 6, 5, rgb);
            d.write(d.name);
            std::string requested = d.name;
            if (requested == "rgb+x40y50.bmp") requested = "rgb.bmp";
            // The reference must be made before the run: for a BMP delta such as pal8.bmp the
            // output has the delta's own name and replaces it.
            bytes want = whole_delta_result(p.base, requested, p.x, p.y);

            std::string line = std::string(p.base) + "," + requested + "," + std::to_string(p.x) +
                               "," + std::to_string(p.y) + "\n";
            write_file_text("visual.txt", line);
            run_result r = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
            // A delta wholly off the base is no error either: the run must end with 0, say nothing
            // and still write the base out.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            std::string stem = requested.substr(0, requested.rfind('.'));
            EXPECT_EQ(read_file_bytes(stem + ".bmp"), want);
        }
    }
}

}  // namespace
