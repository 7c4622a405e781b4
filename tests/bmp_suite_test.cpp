// read_bmp on every file of the BMP Suite (g/ good, q/ questionable, b/ bad):
// each one is either decoded to its reference picture or refused with the
// one-line message and status -1. Nothing crashes, hangs or yields a
// different picture.
//
// The references are top-down RGBA. read_bmp returns pixels as the file
// stores them, and the tools see a picture only through load_image, which
// widens 1-byte pixels through their palette, 2-byte (5-5-5) pixels by bit
// replication, and makes a 32-bit picture whose fourth bytes are all 0
// opaque. The test turns each decoded buffer into that same view before
// comparing, so it checks the picture a tool would work with.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bmp/bmp_reader.h"
#include "support/bmp_test_files.h"
#include "support/test_helpers.h"
#include "support/tsv_file.h"

namespace {

std::string suite_dir() { return test_data_dir() + "/bmpsuite/"; }

uint8_t widen5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }

// The picture as load_image would hand it on: top-down RGBA.
bytes loaded_view(const bmp_read_result& r) {
    bytes out(size_t(r.width) * r.height * 4);
    bool alpha_unused = r.bytes_per_pixel == 4;
    for (uint32_t row = 0; row < r.height && alpha_unused; ++row) {
        for (uint32_t x = 0; x < r.width; ++x) {
            if (r.pixels[size_t(row) * r.stride + x * 4 + 3] != 0) {
                alpha_unused = false;
                break;
            }
        }
    }
    for (uint32_t y = 0; y < r.height; ++y) {
        const uint8_t* in = r.pixels.data() + size_t(r.height - 1 - y) * r.stride;
        uint8_t* o = out.data() + size_t(y) * r.width * 4;
        for (uint32_t x = 0; x < r.width; ++x, o += 4) {
            const uint8_t* p = in + size_t(x) * r.bytes_per_pixel;
            switch (r.bytes_per_pixel) {
            case 1: {
                const uint8_t* entry = r.palette + 4 * p[0];
                o[0] = entry[2], o[1] = entry[1], o[2] = entry[0], o[3] = 255;
                break;
            }
            case 2: {
                uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
                o[0] = widen5((v >> 10) & 31), o[1] = widen5((v >> 5) & 31), o[2] = widen5(v & 31);
                o[3] = 255;
                break;
            }
            case 3:
                o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
                break;
            default:
                o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = alpha_unused ? 255 : p[3];
                break;
            }
        }
    }
    return out;
}

enum class expect { exact, fields, content_tested_below, refused };

struct suite_case {
    const char* file;
    expect outcome;
    // exact / fields: the reference .rgba (another file's when this one's
    // is not the intended picture). refused: the reason's opening words.
    const char* detail = nullptr;
    // fields: width of the red, green, blue and alpha fields. The reference
    // widened fields narrower than 8 bits by a plain shift (15 of 4 bits is
    // 240, not 255) and scales wide ones in its own way, so a channel of n
    // bits may lie above the reference by up to 255 >> n (the bits a shift
    // leaves empty) plus 1, and a channel wider than 8 bits within 1 of it;
    // widen_field's own exact values are tested in bmp_reader_test.
    int bits[4] = {0, 0, 0, 0};
};

void PrintTo(const suite_case& c, std::ostream* os) { *os << c.file; }

std::string own_rgba(const char* file) {
    std::string name = file;
    return name.substr(0, name.size() - 4) + ".rgba";
}

const std::vector<suite_case>& suite_cases() {
    static const std::vector<suite_case> cases = [] {
        std::vector<suite_case> c;
        auto exact = [&](const char* file, const char* reference = nullptr) {
            c.push_back({file, expect::exact, reference});
        };
        auto fields = [&](const char* file, int r, int g, int b, int a) {
            c.push_back({file, expect::fields, nullptr, {r, g, b, a}});
        };
        auto refused = [&](const char* file, const char* reason) {
            c.push_back({file, expect::refused, reason});
        };
        auto tested_below = [&](const char* file) { c.push_back({file, expect::content_tested_below}); };

        for (const char* f : {"g/pal1.bmp", "g/pal1bg.bmp", "g/pal1wb.bmp", "g/pal4.bmp", "g/pal4gs.bmp",
                              "g/pal4rle.bmp", "g/pal8-0.bmp", "g/pal8.bmp", "g/pal8gs.bmp",
                              "g/pal8nonsquare.bmp", "g/pal8os2.bmp", "g/pal8rle.bmp", "g/pal8topdown.bmp",
                              "g/pal8v4.bmp", "g/pal8v5.bmp", "g/pal8w124.bmp", "g/pal8w125.bmp",
                              "g/pal8w126.bmp", "g/rgb16-565.bmp", "g/rgb16-565pal.bmp", "g/rgb16.bmp",
                              "g/rgb16bfdef.bmp", "g/rgb24.bmp", "g/rgb24pal.bmp", "g/rgb32.bmp",
                              "g/rgb32bf.bmp", "g/rgb32bfdef.bmp"}) {
            exact(f);
        }

        refused("q/pal1huffmsb.bmp", "Huffman 1D compression");
        exact("q/pal1p1.bmp");
        tested_below("q/pal2.bmp");
        tested_below("q/pal2color.bmp");
        // Skipped pixels are palette entry 0, as in these references.
        exact("q/pal4rlecut.bmp");
        exact("q/pal4rletrns.bmp");
        exact("q/pal8rlecut.bmp");
        exact("q/pal8rletrns.bmp");
        exact("q/pal8offs.bmp");
        exact("q/pal8os2-hs.bmp");
        exact("q/pal8os2-sz.bmp");
        exact("q/pal8os2sp.bmp");
        exact("q/pal8os2v2-16.bmp");
        exact("q/pal8os2v2-40sz.bmp");
        // Their own references are garbled; they hold g/pal8.bmp's picture
        // (same pixel bytes, same palette).
        exact("q/pal8os2v2-sz.bmp", "g/pal8.rgba");
        exact("q/pal8os2v2.bmp", "g/pal8.rgba");
        // 300 entries: the first 256 are read, and they are g/pal8.bmp's.
        exact("q/pal8oversizepal.bmp", "g/pal8.rgba");
        fields("q/rgb16-231.bmp", 2, 3, 1, 0);
        fields("q/rgb16-3103.bmp", 3, 10, 3, 0);
        exact("q/rgb16faketrns.bmp");
        refused("q/rgb24jpeg.bmp", "embedded JPEG image");
        exact("q/rgb24largepal.bmp");
        exact("q/rgb24lprof.bmp");
        refused("q/rgb24png.bmp", "embedded PNG image");
        exact("q/rgb24prof.bmp");
        // Colour profiles are not applied: the pixels as stored.
        exact("q/rgb24prof2.bmp");
        refused("q/rgb24rle24.bmp", "RLE24 compression");
        fields("q/rgb32-111110.bmp", 11, 11, 10, 0);
        fields("q/rgb32-7187.bmp", 7, 18, 7, 0);
        exact("q/rgb32-xbgr.bmp");
        // Fourth bytes not all 0: they are alpha, as the reference reads them.
        exact("q/rgb32fakealpha.bmp");
        exact("q/rgb32h52.bmp");
        fields("q/rgba16-1924.bmp", 1, 9, 2, 4);
        fields("q/rgba16-4444.bmp", 4, 4, 4, 4);
        fields("q/rgba16-5551.bmp", 5, 5, 5, 1);
        exact("q/rgba32-1.bmp");
        fields("q/rgba32-1010102.bmp", 10, 10, 10, 2);
        exact("q/rgba32-2.bmp");
        fields("q/rgba32-61754.bmp", 6, 17, 5, 4);
        fields("q/rgba32-81284.bmp", 8, 12, 8, 4);
        // Same masks and pixel bytes as rgba32h56.bmp, in the alpha variant.
        exact("q/rgba32abf.bmp", "q/rgba32h56.rgba");
        exact("q/rgba32h56.bmp");
        refused("q/rgba64.bmp", "64-bit pixels");

        refused("b/badbitcount.bmp", "30000-bit pixels");
        exact("b/badbitssize.bmp");
        exact("b/baddens1.bmp");
        exact("b/baddens2.bmp");
        exact("b/badfilesize.bmp", "b/badfilesize.pillow.rgba");
        exact("b/badheadersize.bmp");
        // A colour count far past 256 is clamped; the file is g/pal8.bmp's.
        exact("b/badpalettesize.bmp", "g/pal8.rgba");
        exact("b/badplanes.bmp", "b/badplanes.pillow.rgba");
        for (const char* f : {"b/badrle.bmp", "b/badrle4.bmp", "b/badrle4bis.bmp", "b/badrle4ter.bmp",
                              "b/badrlebis.bmp", "b/badrleter.bmp"}) {
            refused(f, "RLE ");
        }
        refused("b/badwidth.bmp", "negative width");
        refused("b/pal8badindex.bmp", "palette index ");
        refused("b/reallybig.bmp", "3000000x2000000 24-bit pixels do not fit a 32-bit size");
        exact("b/rgb16-880.bmp");
        exact("b/rletopdown.bmp");
        tested_below("b/shortfile.bmp");
        return c;
    }();
    return cases;
}

struct manifest_row {
    uint32_t width = 0;
    uint32_t height = 0;
};

// path -> the picture's size, from MANIFEST.tsv.
std::map<std::string, manifest_row> read_manifest() {
    std::map<std::string, manifest_row> rows;
    for (const std::vector<std::string>& f : read_tsv_rows(suite_dir() + "MANIFEST.tsv")) {
        if (f.size() < 3) continue;
        rows[f[0]] = {uint32_t(std::labs(std::atol(f[1].c_str()))),
                      uint32_t(std::labs(std::atol(f[2].c_str())))};
    }
    return rows;
}

// Message for the first pixel that lies outside what the case allows.
std::string first_mismatch(const suite_case& c, const bytes& got, const bytes& reference,
                           uint32_t width) {
    for (size_t i = 0; i < got.size(); ++i) {
        int channel = int(i % 4);
        int diff = int(got[i]) - int(reference[i]);
        bool ok = diff == 0;
        if (c.outcome == expect::fields) {
            int n = c.bits[channel];
            if (n > 0 && n < 8) ok = diff >= -1 && diff <= (255 >> n) + 1;
            if (n > 8) ok = diff >= -1 && diff <= 1;
        }
        if (!ok) {
            size_t pixel = i / 4;
            return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
                   ") channel " + std::to_string(channel) + ": " + std::to_string(got[i]) + " vs " +
                   std::to_string(reference[i]);
        }
    }
    return "";
}

class BmpSuite : public testing::TestWithParam<suite_case> {};

TEST_P(BmpSuite, DecodesToTheReferenceOrIsRefused) {
    const suite_case& c = GetParam();
    static const std::map<std::string, manifest_row> manifest = read_manifest();
    const std::string path = suite_dir() + c.file;
    bmp_read_result r = read_bmp_file(path);

    if (c.outcome == expect::refused) {
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err.rfind(path + ": unsupported bitmap (" + c.detail, 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_FALSE(r.has_pixels);
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(manifest.count(c.file)) << "not in MANIFEST.tsv";
    EXPECT_EQ(r.width, manifest.at(c.file).width);
    EXPECT_EQ(r.height, manifest.at(c.file).height);
    EXPECT_EQ(r.size, r.stride * r.height);
    if (c.outcome == expect::content_tested_below) return;

    bytes reference = read_file_bytes(suite_dir() + (c.detail ? c.detail : own_rgba(c.file)));
    bytes view = loaded_view(r);
    ASSERT_EQ(view.size(), reference.size());
    EXPECT_EQ(first_mismatch(c, view, reference, r.width), "");
}

// The file's bytes read from memory under its path give what the file gives,
// pixels, palette and message alike, with and without palette expansion.
TEST_P(BmpSuite, MemoryReadGivesWhatTheFileReadGives) {
    const std::string path = suite_dir() + GetParam().file;
    const bytes file = read_file_bytes(path);
    for (uint32_t flags : {0u, uint32_t(BMP_EXPAND_PALETTE)}) {
        SCOPED_TRACE(flags);
        bmp_read_result from_file = read_bmp_file(path, flags);
        bmp_read_result from_memory = read_bmp_bytes(file, path, flags);
        EXPECT_EQ(from_memory.status, from_file.status);
        EXPECT_EQ(from_memory.err, from_file.err);
        EXPECT_EQ(from_memory.has_pixels, from_file.has_pixels);
        EXPECT_EQ(from_memory.pixels, from_file.pixels);
        EXPECT_EQ(from_memory.size, from_file.size);
        EXPECT_EQ(from_memory.width, from_file.width);
        EXPECT_EQ(from_memory.height, from_file.height);
        EXPECT_EQ(from_memory.bytes_per_pixel, from_file.bytes_per_pixel);
        EXPECT_EQ(from_memory.stride, from_file.stride);
        EXPECT_EQ(from_memory.palette_count, from_file.palette_count);
        EXPECT_EQ(bytes(from_memory.palette, from_memory.palette + 1024),
                  bytes(from_file.palette, from_file.palette + 1024));
    }
}

INSTANTIATE_TEST_SUITE_P(AllFiles, BmpSuite, testing::ValuesIn(suite_cases()),
                         [](const testing::TestParamInfo<suite_case>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.size() - 4);
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(BmpSuiteTable, NamesEveryFileOfTheManifestOnce) {
    std::map<std::string, int> listed;
    for (const suite_case& c : suite_cases()) ++listed[c.file];
    for (const auto& row : read_manifest()) {
        EXPECT_EQ(listed[row.first], 1) << row.first;
        listed.erase(row.first);
    }
    for (const auto& extra : listed) ADD_FAILURE() << extra.first << " is not in MANIFEST.tsv";
}

// No reference exists for the 2-bit files. Both hold the same indices (only
// their palettes differ), every index has one of the four colours, and the
// colours are the files' own: a grey ramp and a colour set.
TEST(BmpSuiteContent, TwoBitFilesShareTheirIndices) {
    bmp_read_result grey = read_bmp_file(suite_dir() + "q/pal2.bmp");
    bmp_read_result colour = read_bmp_file(suite_dir() + "q/pal2color.bmp");
    ASSERT_EQ(grey.status, 0) << grey.err;
    ASSERT_EQ(colour.status, 0) << colour.err;
    EXPECT_EQ(grey.bytes_per_pixel, 1u);
    EXPECT_EQ(grey.pixels, colour.pixels);
    EXPECT_EQ(grey.palette_count, 4u);
    EXPECT_EQ(bytes(grey.palette, grey.palette + 16),
              (bytes{0, 0, 0, 0, 0x55, 0x55, 0x55, 0, 0xAA, 0xAA, 0xAA, 0, 0xFF, 0xFF, 0xFF, 0}));
    EXPECT_EQ(bytes(colour.palette, colour.palette + 16),
              (bytes{0, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}));
    // All four indices occur (a picture, not a blank), none beyond them.
    std::vector<int> seen(256, 0);
    for (uint32_t row = 0; row < grey.height; ++row) {
        for (uint32_t x = 0; x < grey.width; ++x) ++seen[grey.pixels[size_t(row) * grey.stride + x]];
    }
    for (int i = 0; i < 4; ++i) EXPECT_GT(seen[i], 0) << "index " << i;
    EXPECT_EQ(std::count(seen.begin() + 4, seen.end(), 0), 252);
}

// shortfile.bmp is g/pal1.bmp cut inside its pixels. Read as zero-filled,
// every pixel whose byte the file holds is pal1's, every other one index 0.
TEST(BmpSuiteContent, ShortFileIsTheGoodPictureZeroFilled) {
    bmp_read_result cut = read_bmp_file(suite_dir() + "b/shortfile.bmp");
    bmp_read_result whole = read_bmp_file(suite_dir() + "g/pal1.bmp");
    ASSERT_EQ(cut.status, 0) << cut.err;
    ASSERT_EQ(whole.status, 0) << whole.err;
    const size_t file_size = read_file_bytes(suite_dir() + "b/shortfile.bmp").size();
    const size_t pixel_offset = 62, file_row_bytes = 16;  // 127 pixels at 1 bit
    ASSERT_EQ(cut.stride, whole.stride);
    size_t kept = 0;
    for (uint32_t row = 0; row < cut.height; ++row) {
        for (uint32_t x = 0; x < cut.width; ++x) {
            size_t at = size_t(row) * cut.stride + x;
            bool in_file = pixel_offset + row * file_row_bytes + x / 8 < file_size;
            ASSERT_EQ(cut.pixels[at], in_file ? whole.pixels[at] : 0) << "row " << row << " x " << x;
            kept += in_file;
        }
    }
    EXPECT_GT(kept, 13u * 127);  // thirteen whole rows and part of the next
    EXPECT_EQ(bytes(cut.palette, cut.palette + 8), bytes(whole.palette, whole.palette + 8));
}

// The OS/2 core header has no colour count: the table runs from the header
// to the pixel data, at most the bit count's 256 entries.
TEST(BmpSuiteContent, CoreHeaderTableEndsAtThePixels) {
    bmp_read_result sparse = read_bmp_file(suite_dir() + "q/pal8os2sp.bmp");
    bmp_read_result full = read_bmp_file(suite_dir() + "g/pal8os2.bmp");
    ASSERT_EQ(sparse.status, 0) << sparse.err;
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(sparse.palette_count, 252u);
    EXPECT_EQ(full.palette_count, 256u);
    EXPECT_EQ(bytes(sparse.palette, sparse.palette + 252 * 4), bytes(full.palette, full.palette + 252 * 4));
}

}  // namespace
