// deltaweld end to end: lists and pictures written into a temp dir, the run,
// and the merged BMP files read back byte by byte.
#include "deltaweld/deltaweld_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bmp/bmp_writer.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/test_helpers.h"

namespace {

// A picture held top-down, channels bytes a pixel in blue, green, red
// (alpha) order, the way the merged BMP files store their pixels.
struct picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 3;
    std::vector<uint8_t> bytes;

    uint8_t* at(uint32_t x, uint32_t y) { return &bytes[(size_t(y) * width + x) * channels]; }
    const uint8_t* at(uint32_t x, uint32_t y) const {
        return &bytes[(size_t(y) * width + x) * channels];
    }
    bool operator==(const picture& o) const {
        return width == o.width && height == o.height && channels == o.channels &&
               bytes == o.bytes;
    }
};

void PrintTo(const picture& p, std::ostream* os) {
    *os << p.width << "x" << p.height << "x" << p.channels << " {";
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        *os << (i % p.channels == 0 ? (i ? " | " : "") : ",") << int(p.bytes[i]);
    }
    *os << "}";
}

using bgra = std::array<uint8_t, 4>;

template <typename F>
picture make_picture(uint32_t width, uint32_t height, uint32_t channels, F colour_at) {
    picture p{width, height, channels, std::vector<uint8_t>(size_t(width) * height * channels)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            bgra c = colour_at(x, y);
            std::memcpy(p.at(x, y), c.data(), channels);
        }
    }
    return p;
}

// A base pattern in which every pixel differs, so a misplaced or shifted
// delta cannot go unnoticed.
picture patterned(uint32_t width, uint32_t height, uint32_t channels) {
    return make_picture(width, height, channels, [](uint32_t x, uint32_t y) {
        return bgra{uint8_t(10 + 20 * x), uint8_t(15 + 20 * y), 200, 255};
    });
}

void save_png(const std::string& path, const picture& p) {
    std::vector<uint8_t> rows(p.bytes.size());
    for (size_t i = 0; i < p.bytes.size(); i += p.channels) {
        rows[i] = p.bytes[i + 2];
        rows[i + 1] = p.bytes[i + 1];
        rows[i + 2] = p.bytes[i];
        if (p.channels == 4) rows[i + 3] = p.bytes[i + 3];
    }
    if (p.channels == 4) {
        write_test_png_rgba(path, p.width, p.height, rows);
    } else {
        write_test_png_rgb(path, p.width, p.height, rows);
    }
}

void save_bmp(const std::string& path, const picture& p) {
    const uint32_t stride = (p.width * p.channels + 3) & ~3u;
    std::vector<uint8_t> buffer(size_t(stride) * p.height, 0);
    for (uint32_t y = 0; y < p.height; ++y) {
        std::memcpy(&buffer[size_t(p.height - 1 - y) * stride], p.at(0, y),
                    size_t(p.width) * p.channels);
    }
    write_bmp(sys_path::as_given(path), buffer.data(), uint32_t(buffer.size()), p.width, p.height, p.channels, 0,
              nullptr, 0);
}

// Reads an uncompressed 24- or 32-bit BMP with bottom-up rows, the only
// kind deltaweld writes for 3- and 4-byte bases.
picture load_output(const std::string& path) {
    picture p;
    const bmp_file_view file = view_bmp_file(path);
    if (!file.valid) {
        ADD_FAILURE() << path << " is not a whole BMP file";
        return p;
    }
    p.width = file.width;
    p.height = file.height;
    p.channels = file.bits / 8;
    p.bytes.resize(size_t(p.width) * p.height * p.channels);
    for (uint32_t y = 0; y < p.height; ++y)
        std::memcpy(p.at(0, y), file.pixel(0, y), size_t(p.width) * p.channels);
    return p;
}

// The expected result of laying an opaque delta over a base at (dx, dy):
// the delta's pixels where it covers the base, the base elsewhere.
picture painted(picture base, const picture& delta, int64_t dx, int64_t dy) {
    for (uint32_t y = 0; y < delta.height; ++y) {
        for (uint32_t x = 0; x < delta.width; ++x) {
            int64_t bx = dx + x, by = dy + y;
            if (bx < 0 || by < 0 || bx >= base.width || by >= base.height) continue;
            std::memcpy(base.at(uint32_t(bx), uint32_t(by)), delta.at(x, y), 3);
        }
    }
    return base;
}

run_result run_list(const std::string& list) {
    write_file_text("visual.txt", list);
    return run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
}

TEST(Deltaweld, MergedPictureMatchesHandWorkedValues) {
    scoped_temp_dir dir;
    // The base lies at (100, 50) on the plane, so the listed (100, 50) is its
    // top-left corner. The delta's own suffix must not move it.
    picture base = make_picture(3, 3, 3, [](uint32_t x, uint32_t y) {
        return bgra{uint8_t(10 * (3 * y + x)), 100, 200, 0};
    });
    save_png("bg+x100y50.png", base);
    picture delta = make_picture(2, 2, 4, [](uint32_t x, uint32_t y) {
        const bgra pixels[2][2] = {
            {bgra{0, 0, 255, 255}, bgra{0, 0, 0, 255}},       // opaque red; the key
            {bgra{255, 255, 255, 128}, bgra{0, 0, 0, 254}},   // half white; nearly opaque black
        };
        return pixels[y][x];
    });
    save_png("face+x7y9.png", delta);
    write_file_text("visual.txt", "bg.png,face.png,100,50\n");

    run_result r = run_program(tool_path("deltaweld"), {"visual.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    // Blue, green, red, worked out by hand. Half white over (30, 100, 200):
    // t = 128, each byte (255 * 128 + d * 127) / 255 truncated. Black at
    // alpha 254 over an opaque base: t = 254, (d * 1) / 255 truncates to 0.
    const std::vector<uint8_t> expected_rows = {
        0,   0,   255, /**/ 10,  100, 200, /**/ 20, 100, 200,
        142, 177, 227, /**/ 0,   0,   0,   /**/ 50, 100, 200,
        60,  100, 200, /**/ 70,  100, 200, /**/ 80, 100, 200,
    };
    EXPECT_EQ(load_output("face.bmp"), (picture{3, 3, 3, expected_rows}));
}

TEST(Deltaweld, FourByteBaseKeepsDepthAndBlendsAlpha) {
    scoped_temp_dir dir;
    const bgra base_pixels[2] = {bgra{200, 0, 255, 255}, bgra{0, 255, 200, 128}};
    const bgra delta_pixels[2] = {bgra{100, 255, 0, 128}, bgra{255, 0, 100, 128}};
    save_png("top.png", make_picture(2, 1, 4, [&](uint32_t x, uint32_t) { return base_pixels[x]; }));
    save_png("over.png",
             make_picture(2, 1, 4, [&](uint32_t x, uint32_t) { return delta_pixels[x]; }));

    run_result r = run_list("top.png,over.png,0,0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load_output("over.bmp"),
              (picture{2, 1, 4, {149, 128, 127, 255, /**/ 170, 84, 132, 191}}));
}

TEST(Deltaweld, PaletteBmpBaseIsMergedInItsColours) {
    scoped_temp_dir dir;
    // 2 x 2 at one byte a pixel: rows of 4 bytes, bottom row first.
    const uint8_t indices[8] = {1, 0, 0, 0, /* top: */ 0, 1, 0, 0};
    const uint8_t palette[2][4] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
    write_bmp("pal.bmp", indices, 8, 2, 2, 1, 2, &palette[0][0], 0);
    save_png("dot.png", make_picture(1, 1, 3, [](uint32_t, uint32_t) { return bgra{1, 2, 3}; }));

    run_result r = run_list("pal.bmp,dot.png,1,1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load_output("dot.bmp"),
              (picture{2, 2, 3, {10, 20, 30, 40, 50, 60, /**/ 40, 50, 60, 1, 2, 3}}));
}

TEST(Deltaweld, DeltaReachingPastAnEdgeIsClipped) {
    scoped_temp_dir dir;
    const picture wall = patterned(4, 4, 3);
    save_bmp("wall.bmp", wall);
    // Placed at (-10, 10) on the plane: positions near the 32-bit limits
    // give offsets that only fit in 64 bits.
    save_bmp("far+x-10y10.bmp", wall);
    const picture blot = make_picture(2, 2, 3, [](uint32_t x, uint32_t y) {
        return bgra{uint8_t(1 + x), uint8_t(1 + y), 9};
    });

    struct placement {
        const char* delta;
        const char* base;
        int64_t x, y;  // as listed
        int64_t base_x, base_y;
    };
    const placement placements[] = {
        {"left", "wall.bmp", -1, 1, 0, 0},
        {"right", "wall.bmp", 3, 1, 0, 0},
        {"top", "wall.bmp", 1, -1, 0, 0},
        {"bottom", "wall.bmp", 1, 3, 0, 0},
        {"above_left", "wall.bmp", -1, -1, 0, 0},
        {"below_right", "wall.bmp", 3, 3, 0, 0},
        {"outside_left", "wall.bmp", -2, 0, 0, 0},
        {"outside_below", "wall.bmp", 0, 4, 0, 0},
        {"far_out", "wall.bmp", 100000, -100000, 0, 0},
        {"overflowing", "far.bmp", 2147483647, -2147483647 - 1, -10, 10},
        {"near_limits", "far.bmp", -2147483647 - 1, 2147483647, -10, 10},
    };
    std::string list;
    for (const placement& p : placements) {
        save_png(std::string(p.delta) + ".png", blot);
        list += std::string(p.base) + "," + p.delta + ".png," + std::to_string(p.x) + "," +
                std::to_string(p.y) + "\n";
    }

    run_result r = run_list(list);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const placement& p : placements) {
        EXPECT_EQ(load_output(std::string(p.delta) + ".bmp"),
                  painted(wall, blot, p.x - p.base_x, p.y - p.base_y))
            << p.delta;
    }
}

TEST(Deltaweld, OutputNamesAndLaterLinesSeeEarlierOutputs) {
    scoped_temp_dir dir;
    const picture room = patterned(4, 2, 3);
    save_png("room.png", room);
    auto dot = [](uint8_t b) {
        return make_picture(1, 1, 3, [=](uint32_t, uint32_t) { return bgra{b, 0, 0}; });
    };
    save_png("face.png", dot(1));
    ASSERT_TRUE(make_directory("set.2"));
    save_png("set.2/face.png", dot(2));
    save_bmp("self.bmp", dot(3));
    const picture small = patterned(2, 2, 3);
    save_bmp("a.bmp", small);
    save_png("a.png", dot(4));
    save_png("later.png", dot(5));
    save_png("note.png", dot(6));

    run_result r = run_list(
        "room.png,face,0,0\n"              // no extension: found as face.png
        "room.png,set.2/face,1,0\n"        // the dot is in the directory
        "room.png,self.bmp,2,0\n"          // the output replaces the delta
        "a.bmp,a.png,0,1\n"                // the output replaces the base
        "a.bmp,later.png,1,1\n"            // ...which the next line loads
        "room.png,note.png,3,1 # note\n");  // Y is "1 "
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(load_output("face.bmp"), painted(room, dot(1), 0, 0));
    EXPECT_EQ(load_output("set.2/face.bmp"), painted(room, dot(2), 1, 0));
    EXPECT_EQ(load_output("self.bmp"), painted(room, dot(3), 2, 0));
    const picture merged_a = painted(small, dot(4), 0, 1);
    EXPECT_EQ(load_output("a.bmp"), merged_a);
    EXPECT_EQ(load_output("later.bmp"), painted(merged_a, dot(5), 1, 1));
    EXPECT_EQ(load_output("note.bmp"), painted(room, dot(6), 3, 1));
    EXPECT_FALSE(file_exists("set.bmp"));
    EXPECT_FALSE(file_exists("set.2.bmp"));
}

TEST(Deltaweld, BadLinesAreReportedAndSkipped) {
    scoped_temp_dir dir;
    save_png("base.png", patterned(2, 2, 3));
    ASSERT_TRUE(make_directory("dir.png"));

    run_result r = run_list(
        "# only comments, blanks and bad lines\n"
        "\n"
        "base.png,base.png,1\n"
        "base.png,base.png,1,2,   # a trailing comma\n"
        "missing.png,alsomissing.png,0,0\n"
        "base.png, base.png,0,0\n"
        "dir.png,base.png,0,0\n"
        "base.png,nothing,0,0\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "visual.txt: malformed input [base.png,base.png,1]\n"
              "visual.txt: malformed input [base.png,base.png,1,2,   ]\n"
              "missing.png: base not found\n"
              " base.png: delta not found\n"
              "dir.png: base not found\n"
              "nothing: delta not found\n");
    EXPECT_EQ(list_directory("."), (std::vector<std::string>{"base.png", "dir.png", "visual.txt"}));
}

// The delta field names the output, so a field that leads out of the
// current directory skips its line, even where both pictures exist and every
// other check would pass; the base itself may lie anywhere.
TEST(Deltaweld, UnsafeOutputNamesSkipTheLine) {
    scoped_temp_dir dir;
    const picture base = patterned(3, 2, 3);
    const picture delta = patterned(1, 1, 3);
    save_png("base.png", base);
    save_png("d.png", delta);  // outside the directory the run works in
    ASSERT_TRUE(make_directory("inner"));
    ASSERT_EQ(chdir("inner"), 0);
    ASSERT_TRUE(make_directory("a"));
    ASSERT_TRUE(make_directory("sub"));
    save_png("base.png", base);
    save_png("d.png", delta);
    save_png("sub/d.png", delta);

    const std::string absolute = dir.path() + "/d.png";
    const std::string unsafe[] = {absolute,     "../d.png", "a/../d.png",
                                  "a\\..\\d.png", "..\\d.png", "../\x1B[2J.png"};
    const std::string shown[] = {absolute,     "../d.png", "a/../d.png",
                                 "a\\..\\d.png", "..\\d.png", "../\\x1B[2J.png"};
    std::string list, expected;
    for (size_t i = 0; i < std::size(unsafe); ++i) {
        list += "base.png," + unsafe[i] + ",0,0\n";
        expected += shown[i] + ": unsafe output name (absolute or with a \"..\" component), "
                               "line skipped\n";
    }
    // Checked before the lookups: a missing base is not what is reported.
    list += "missing.png,../d.png,0,0\n";
    expected += "../d.png: unsafe output name (absolute or with a \"..\" component), "
                "line skipped\n";
    list += dir.path() + "/base.png,sub/d.png,1,1\n";

    run_result r = run_list(list);
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(list_directory("."), (std::vector<std::string>{"base.png", "d.png", "inner"}));
    EXPECT_EQ(list_directory("inner"),
              (std::vector<std::string>{"a", "base.png", "d.png", "sub", "visual.txt"}));
    EXPECT_EQ(list_directory("inner/a"), std::vector<std::string>{});
    EXPECT_EQ(load_output("inner/sub/d.bmp"), painted(base, delta, 1, 1));
}

// A name or line read from the list, or the list path, cannot add a line of
// its own to the messages or send a control sequence to the terminal.
TEST(Deltaweld, ControlBytesInLinesAreShownEscapedOnOneLine) {
    SKIP_UNLESS_POSIX("control characters in file names");
    scoped_temp_dir dir;
    save_png("base.png", patterned(2, 2, 3));
    run_result r = run_list(
        "base\rFAKE: base not found,base.png,0,0\n"
        "x\x1B[2J,y\x01\n"
        "base.png,gone\x7F.png,0,0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "base\\x0DFAKE: base not found: base not found\n"
              "visual.txt: malformed input [x\\x1B[2J,y\\x01]\n"
              "gone\\x7F.png: delta not found\n");

    run_result missing = run_in_process(run_deltaweld, {"deltaweld", "no\nne.txt"});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.err, "Could not open no\\x0Ane.txt (No such file or directory)\n");

    // The readers name the file they could not read in the same way.
    bytes odd_bitmap(64, 0xFF);  // a BMP signature before headers it cannot take
    odd_bitmap[0] = 'B';
    odd_bitmap[1] = 'M';
    const struct {
        const char* what;
        std::string file;
        bytes content;
        std::string message;  // the start of the one line printed
        bool on_stdout;       // the PNG reader reports there
    } unreadable[] = {
        {"no reader", "junk\x1B.png", {'n', 'o', 'p', 'e'},
         "./junk\\x1B.png: no image reader for filetype [unknown]\n", false},
        {"broken PNG", "broken\x1B.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0},
         "./broken\\x1B.png: read_png failed ", true},
        {"unsupported bitmap", "odd\x1B.bmp", odd_bitmap, "./odd\\x1B.bmp: unsupported bitmap (",
         false},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.what);
        write_file_bytes(c.file, c.content);
        run_result fatal = run_list("base.png," + c.file + ",0,0\n");
        EXPECT_EQ(fatal.status, -1);
        const std::string& text = c.on_stdout ? fatal.out : fatal.err;
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

TEST(Deltaweld, CommandLineAndListErrors) {
    scoped_temp_dir dir;
    const std::string usage = "deltaweld, v1.0 by velkorn\n\nusage: deltaweld <visual.txt>\n";
    run_result none = run_in_process(run_deltaweld, {"deltaweld"});
    EXPECT_EQ(none.status, -1);
    EXPECT_EQ(none.err, usage);
    run_result two = run_in_process(run_deltaweld, {"deltaweld", "a.txt", "b.txt"});
    EXPECT_EQ(two.status, -1);
    EXPECT_EQ(two.err, usage);

    run_result missing = run_in_process(run_deltaweld, {"deltaweld", "none.txt"});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.err, "Could not open none.txt (No such file or directory)\n");

    ASSERT_TRUE(make_directory("lists"));
    run_result directory = run_in_process(run_deltaweld, {"deltaweld", "lists"});
    EXPECT_EQ(directory.status, -1);
    EXPECT_EQ(directory.err, "Could not open lists (Is a directory)\n");

    write_file_text("empty.txt", "# nothing to do\n\n");
    run_result empty = run_in_process(run_deltaweld, {"deltaweld", "empty.txt"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(list_directory("."), (std::vector<std::string>{"empty.txt", "lists"}));
}

TEST(Deltaweld, UnreadablePictureEndsTheRunAndKeepsEarlierOutputs) {
    scoped_temp_dir dir;
    save_png("base.png", patterned(2, 2, 3));
    save_png("first.png", patterned(1, 1, 3));
    write_file_text("junk.png", "not a picture");

    run_result r = run_list("base.png,first.png,0,0\nbase.png,junk.png,0,0\nbase.png,first.png,1,1\n");
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("junk.png: no image reader for filetype [unknown]"), std::string::npos)
        << r.err;
    EXPECT_EQ(load_output("first.bmp"), painted(patterned(2, 2, 3), patterned(1, 1, 3), 0, 0));
    EXPECT_FALSE(file_exists("junk.bmp"));
}

}  // namespace
