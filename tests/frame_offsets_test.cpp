// partweld --offsets: placing every written frame at its x, y on a canvas of
// the frame's declared size gives back the frame as assembled without the
// trim.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/blend/blend.h"
#include "common/image.h"
#include "partweld/partweld_run.h"
#include "support/picture_files.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

using bgra = std::array<uint8_t, 4>;

// A source picture for the tests: top_down holds width * height pixels, top row first, each as
// blue, green, red, alpha.
struct part {
    const char* name;
    uint32_t width, height;
    std::vector<bgra> top_down;
};

// Opaque, partly transparent, and with a fully transparent column.
const part parts[] = {
    {"body.png", 3, 2, {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255},
                        {11, 21, 31, 255}, {41, 51, 61, 255}, {71, 81, 91, 255}}},
    {"glow.png", 2, 2, {{200, 0, 0, 128}, {9, 9, 9, 0}, {0, 200, 0, 64}, {5, 5, 5, 0}}},
};

void write_parts() {
    for (const part& p : parts) {
        std::vector<uint8_t> rgba;
        // The PNG writer takes red first, so bytes 0 and 2 change places: {10, 20, 30, 255} is
        // written as 30, 20, 10, 255.
        for (const bgra& c : p.top_down) rgba.insert(rgba.end(), {c[2], c[1], c[0], c[3]});
        write_test_png_rgba(p.name, p.width, p.height, rgba);
    }
}

// The frame as it would be without the trim, on its declared canvas: every
// chip blended in order at its place, clipped to the canvas.
std::vector<bgra> untrimmed(const spm_frame& frame) {
    image canvas(frame.width(), frame.height(), 4);
    for (const spm_chip& chip : frame.chips) {
        // The index a chip carries into its description's part list is used on parts here, so the
        // lists must begin in the same order. Index 2, gone.png, has no entry in parts: a frame
        // using it must not be passed in.
        const part& p = parts[chip.part_index()];
        image whole(p.width, p.height, 4);
        // An image keeps its bottom row first, so top row y goes to memory row height - 1 - y.
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                std::copy(p.top_down[y * p.width + x].begin(), p.top_down[y * p.width + x].end(),
                          whole.pixels + size_t(p.height - 1 - y) * whole.stride + x * 4);
        // source_y counts from the top, hence CROP_FROM_TOP. For body.png with source y 1 and
        // height 1 this takes memory row 2 - 1 - 1 = 0, the lower row.
        image piece = whole.crop_region(chip.source_x(), chip.source_y(), chip.source_width(),
                                        chip.source_height(), CROP_FROM_TOP);
        blend_rect(canvas.pixels, canvas.width, canvas.height, 4, piece.pixels, piece.width,
                   piece.height, 4, chip.dest_x(), chip.dest_y());
    }
    std::vector<bgra> out;
    for (uint32_t y = 0; y < canvas.height; ++y)
        for (uint32_t x = 0; x < canvas.width; ++x) {
            // Turned back to top row first, the order rebuilt() gives, so that the two can be
            // compared element by element.
            const uint8_t* px = canvas.pixels + size_t(canvas.height - 1 - y) * canvas.stride + x * 4;
            out.push_back({px[0], px[1], px[2], px[3]});
        }
    return out;
}

// A fully transparent pixel is transparent whatever colour it keeps.
std::vector<bgra> normalised(std::vector<bgra> pixels) {
    for (bgra& p : pixels)
        if (p[3] == 0) p = {0, 0, 0, 0};
    return pixels;
}

// The written image placed at x, y on a canvas of the declared size.
std::vector<bgra> rebuilt(const decoded_picture& picture, long x, long y, uint32_t frame_width,
                          uint32_t frame_height) {
    std::vector<bgra> canvas(size_t(frame_width) * frame_height, bgra{0, 0, 0, 0});
    for (uint32_t row = 0; row < picture.height; ++row)
        for (uint32_t col = 0; col < picture.width; ++col) {
            long cx = x + long(col), cy = y + long(row);
            // Offsets may be negative and a frame may reach past the canvas; such pixels are
            // dropped, as untrimmed() clips them. At x = -2, columns 0 and 1 fall away and column
            // 2 lands on canvas column 0.
            if (cx < 0 || cy < 0 || cx >= long(frame_width) || cy >= long(frame_height)) continue;
            const uint8_t* px = &picture.top_down[(size_t(row) * picture.width + col) * 4];
            canvas[size_t(cy) * frame_width + size_t(cx)] = {px[0], px[1], px[2], px[3]};
        }
    return canvas;
}

// Splits a file into rows of tab-separated cells. getline returns no empty cell after a last tab,
// so a row whose last value is empty comes out one field short and fails the check for 7.
std::vector<std::vector<std::string>> tsv_rows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(read_file_text(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

TEST(FrameOffsets, PlacingEachFrameAtItsOffsetRebuildsTheUntrimmedFrame) {
    // make_chip takes the part index, the x and y on the canvas, the x and y in the part, then
    // width and height.
    const std::vector<spm_frame> hero_frames = {
        // Grows the canvas to the left and up, and beyond it on the right.
        make_frame(6, 5, {make_chip(0, -2, -1, 0, 0, 3, 2), make_chip(1, 5, 2, 0, 0, 2, 2)}),
        // Inside the canvas with transparent margins all round.
        make_frame(8, 8, {make_chip(1, 3, 2, 0, 0, 2, 2), make_chip(0, 4, 4, 1, 0, 2, 2)}),
        make_frame(4, 4, {make_chip(2, 0, 0, 0, 0, 1, 1)}),  // its part is missing: no file
        // Hangs off the bottom right only; a transparent column at the left of the part.
        make_frame(3, 3, {make_chip(1, 2, 2, 1, 0, 1, 2), make_chip(0, 1, 2, 0, 1, 3, 1)}),
    };
    const std::vector<spm_frame> slime_frames = {
        make_frame(2, 2, {make_chip(0, -3, -3, 0, 0, 3, 2)}),  // wholly outside the canvas
    };
    const struct {
        std::vector<std::string> options;
        std::string merged;
        std::string ext;
    } runs[] = {
        {{"--offsets"}, "merged/", ".bmp"},
        {{"--offsets", "--png", "-o", "out"}, "out/merged/", ".png"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::PrintToString(run.options));
        scoped_temp_dir dir;
        write_parts();
        // Two descriptions stand one after the other in a single resource; each gives its own
        // frames and offsets file, named without the .png.
        bytes resource = build_description(
            make_description("hero.png", {"body.png", "glow.png", "gone.png"}, hero_frames));
        bytes slime = build_description(make_description("slime", {"body.png"}, slime_frames));
        resource.insert(resource.end(), slime.begin(), slime.end());
        write_file_bytes("res.assets", resource);
        std::vector<std::string> argv{"partweld"};
        argv.insert(argv.end(), run.options.begin(), run.options.end());
        argv.push_back("res.assets");
        // The status stays 0 although gone.png is missing; that only costs frame 2 its file.
        run_result r = run_in_process(run_partweld, argv);
        ASSERT_EQ(r.status, 0) << r.err;

        // written lists the indices of the frames that get a file. Numbers are not closed up after
        // a gap: hero's third row is hero+003, not hero+002.
        const struct {
            std::string stem;
            const std::vector<spm_frame>& frames;
            std::vector<size_t> written;
        } sheets[] = {{"hero", hero_frames, {0, 1, 3}}, {"slime", slime_frames, {0}}};
        for (const auto& sheet : sheets) {
            auto rows = tsv_rows(run.merged + sheet.stem + ".offsets.tsv");
            // One header and one row for each written frame; a wrong count has to stop the test
            // before rows[1 + i] is read.
            ASSERT_EQ(rows.size(), 1 + sheet.written.size());
            EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "x", "y", "width", "height",
                                                         "frame_width", "frame_height"}));
            for (size_t i = 0; i < sheet.written.size(); ++i) {
                const std::vector<std::string>& row = rows[1 + i];
                ASSERT_EQ(row.size(), 7u);
                const spm_frame& frame = sheet.frames[sheet.written[i]];
                SCOPED_TRACE(row[0]);
                EXPECT_EQ(row[0], sheet.stem + "+00" + std::to_string(sheet.written[i]) + run.ext);
                decoded_picture picture = read_picture(run.merged + row[0]);
                EXPECT_EQ(std::to_string(picture.width), row[3]);
                EXPECT_EQ(std::to_string(picture.height), row[4]);
                EXPECT_EQ(row[5], std::to_string(frame.width()));
                EXPECT_EQ(row[6], std::to_string(frame.height()));
                // Both sides are normalised because the colour left under alpha 0 may differ, as
                // with glow.png's {9, 9, 9, 0}.
                EXPECT_EQ(normalised(rebuilt(picture, std::atol(row[1].c_str()),
                                             std::atol(row[2].c_str()), frame.width(),
                                             frame.height())),
                          normalised(untrimmed(frame)));
            }
        }
        // Where the chips grew the canvas to the left and up, the offset is negative.
        EXPECT_EQ(tsv_rows(run.merged + "hero.offsets.tsv")[1][1], "-2");
        EXPECT_EQ(tsv_rows(run.merged + "hero.offsets.tsv")[1][2], "-1");
        // The rebuilt canvas cannot prove this offset: the chip covers x -3 to -1 and y -3 to -2,
        // so both sides are empty and any other place outside would pass too. The whole row is
        // therefore compared.
        EXPECT_EQ(tsv_rows(run.merged + "slime.offsets.tsv")[1],
                  (std::vector<std::string>{"slime+000" + run.ext, "-3", "-3", "3", "2", "2", "2"}));
    }
}

TEST(FrameOffsets, WrittenOnlyWhenAskedForAndOnlyBesideWrittenFrames) {
    scoped_temp_dir dir;
    write_parts();
    bytes resource = build_description(make_description(
        "a.png", {"body.png"}, {make_frame(4, 4, {make_chip(0, 0, 0, 0, 0, 1, 1)})}));
    // Its only part is missing, so it yields no frame, and the full listings below would show a
    // stray b.offsets.tsv.
    bytes none = build_description(make_description(
        "b.png", {"gone.png"}, {make_frame(4, 4, {make_chip(0, 0, 0, 0, 0, 1, 1)})}));
    resource.insert(resource.end(), none.begin(), none.end());
    write_file_bytes("res.assets", resource);
    run_result r = run_in_process(run_partweld, {"partweld", "res.assets"});
    EXPECT_EQ(list_directory("merged"), std::vector<std::string>{"a+000.bmp"});
    write_parts();  // the first run moved them below used/
    r = run_in_process(run_partweld, {"partweld", "--offsets", "res.assets"});
    EXPECT_EQ(list_directory("merged"), (std::vector<std::string>{"a+000.bmp", "a.offsets.tsv"}));
}

}  // namespace
