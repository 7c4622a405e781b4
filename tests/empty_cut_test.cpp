// partweld on chips that cut no visible pixel: a rectangle of no width or
// height, one wholly past its part, one from a part without pixels or a
// transparent one. Each still grows the frame as pasting it whole would; a
// frame with nothing visible is written whole at that size, transparent,
// and one with visible pixels is trimmed as ever. The same on one thread,
// on worker threads, and without the blend and paste shortcuts.
#include "partweld/partweld_run.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/blend/blend_rows.h"
#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "common/png/png_writer.h"
#include "common/image.h"
#include "partweld/chip_paste.h"
#include "partweld/transparent_frame.h"
#include "support/picture_files.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

// Parts by index: a 3 x 2 opaque picture, a 2 x 2 fully transparent one, a
// BMP of no columns and 3 rows.
const std::vector<std::string> part_names = {"p.png", "clear.png", "empty.bmp"};

void write_parts() {
    std::vector<uint8_t> opaque, clear(2 * 2 * 4, 0);
    for (uint8_t i = 0; i < 6; ++i) opaque.insert(opaque.end(), {uint8_t(10 + i), 20, 30, 255});
    write_test_png_rgba("p.png", 3, 2, opaque);
    write_test_png_rgba("clear.png", 2, 2, clear);
    const uint8_t none = 0;
    write_bmp(sys_path::as_given("empty.bmp"), &none, 0, 0, 3, 4, 0, nullptr, 0);
}

struct frame_case {
    const char* what;
    spm_frame frame;
    // The file: its size, where it lies in the frame's space (the offsets
    // line), and whether it shows pixels (else all its bytes are 0).
    uint32_t width, height;
    int64_t x, y;
    bool visible;
};

const std::vector<frame_case>& frame_cases() {
    static const std::vector<frame_case> all = {
        // Names every part first, so that the frames after it compose on
        // worker threads, whose parts are decoded already.
        {"every part, 1 x 1", make_frame(1, 1, {make_chip(0, 0, 0, 0, 0, 1, 1),
                                                make_chip(1, 0, 0, 0, 0, 1, 1),
                                                make_chip(2, 0, 0, 0, 0, 1, 1)}),
         1, 1, 0, 0, true},
        {"0 x 1 cut at (0, 0) onto a 0 x 0 frame",
         make_frame(0, 0, {make_chip(0, 0, 0, 0, 0, 0, 1)}), 0, 1, 0, 0, false},
        {"0 x 5 cut at x = -5 onto a 2 x 5 frame",
         make_frame(2, 5, {make_chip(0, -5, 0, 1, 1, 0, 5)}), 7, 5, -5, 0, false},
        {"0 x 0 cut at (-5, -6) onto a 6 x 4 frame",
         make_frame(6, 4, {make_chip(0, -5, -6, 0, 0, 0, 0)}), 11, 10, -5, -6, false},
        {"3 x 2 cut wholly below its part, at (4, 3) of a 2 x 2 frame",
         make_frame(2, 2, {make_chip(0, 4, 3, 0, 2, 3, 2)}), 7, 5, 0, 0, false},
        {"2 x 2 cut from a part without pixels, at (3, 3) of a 1 x 1 frame",
         make_frame(1, 1, {make_chip(2, 3, 3, 0, 0, 2, 2)}), 5, 5, 0, 0, false},
        {"transparent part at (-3, -1) of a 2 x 2 frame",
         make_frame(2, 2, {make_chip(1, -3, -1, 0, 0, 2, 2)}), 5, 3, -3, -1, false},
        {"empty cut beside a visible pixel: trimmed to the pixel",
         make_frame(2, 5, {make_chip(0, -5, 0, 0, 0, 0, 5), make_chip(0, 1, 1, 2, 1, 1, 1)}), 1,
         1, 1, 1, true},
        // 2^28 + 1 columns with nothing to show: too large to write, as a
        // frame declared that large is.
        {"empty cut 2^28 + 1 columns right",
         make_frame(1, 1, {make_chip(0, (1 << 28) + 1, 0, 0, 0, 0, 1)}), 0, 0, 0, 0, false},
    };
    return all;
}

const size_t too_large_frame = 8;

std::vector<spm_frame> frames() {
    std::vector<spm_frame> list;
    for (const frame_case& c : frame_cases()) list.push_back(c.frame);
    return list;
}

unsigned workers_for_run = 0;

int run_with_set_workers(int argc, char** argv) {
    return run_partweld_with_workers(argc, argv, workers_for_run);
}

struct run_config {
    const char* what;
    unsigned workers;
    bool shortcuts;  // blend_rect's and the direct paste's
};

const run_config configs[] = {
    {"one thread", 0, true},
    {"four workers", 4, true},
    {"one thread, every cut copied and every pixel blended", 0, false},
};

run_result run_config_with(const run_config& config, const std::vector<std::string>& options) {
    write_parts();
    write_file_bytes("res.assets",
                     build_description(make_description("s.png", part_names, frames())));
    std::vector<std::string> args = {"partweld"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("res.assets");
    workers_for_run = config.workers;
    set_direct_chip_paste(config.shortcuts);
    set_transparent_shortcut(config.shortcuts);
    run_result r = run_in_process(run_with_set_workers, args);
    set_direct_chip_paste(true);
    set_transparent_shortcut(true);
    return r;
}

std::string frame_name(size_t f) { return "s+00" + std::to_string(f); }

std::map<std::string, std::vector<std::string>> offsets_lines(const std::string& path) {
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream text(read_file_text(path));
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        lines[fields[0]] = fields;
    }
    return lines;
}

TEST(EmptyCuts, FramesFollowEveryDeclaredRectangleOnEveryPath) {
    std::map<std::string, bytes> first_run;
    for (const run_config& config : configs) {
        SCOPED_TRACE(config.what);
        scoped_temp_dir dir;
        const run_result r = run_config_with(config, {"--offsets"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "merged/s+008.bmp: 268435457x1 frame is too large, frame skipped\n");
        const auto offsets = offsets_lines("merged/s.offsets.tsv");
        EXPECT_EQ(offsets.size(), 1 + frame_cases().size() - 1);
        for (size_t f = 0; f < frame_cases().size(); ++f) {
            const frame_case& c = frame_cases()[f];
            SCOPED_TRACE(c.what);
            const std::string file = frame_name(f) + ".bmp";
            if (f == too_large_frame) {
                EXPECT_FALSE(file_exists("merged/" + file));
                continue;
            }
            const bytes got = read_file_bytes("merged/" + file);
            const decoded_picture picture = read_picture("merged/" + file);
            EXPECT_EQ(picture.width, c.width);
            EXPECT_EQ(picture.height, c.height);
            if (!c.visible) {
                // Byte for byte the BMP of a zero-filled buffer of that size.
                const std::vector<uint8_t> zeros(size_t(c.width) * c.height * 4 + 1, 0);
                write_bmp(sys_path::as_given("zeros.bmp"), zeros.data(),
                          uint32_t(zeros.size() - 1), c.width, c.height, 4, 0, nullptr, 0);
                EXPECT_EQ(got, read_file_bytes("zeros.bmp"));
            }
            ASSERT_EQ(offsets.count(file), 1u);
            EXPECT_EQ(offsets.at(file),
                      (std::vector<std::string>{
                          file, std::to_string(c.x), std::to_string(c.y), std::to_string(c.width),
                          std::to_string(c.height), std::to_string(c.frame.width()),
                          std::to_string(c.frame.height())}));
            if (first_run.count(file) != 0) {
                EXPECT_EQ(got, first_run[file]);
            }
            first_run[file] = got;
        }
        // The trimmed frame shows p.png's pixel in column 2 of its lower row.
        const decoded_picture trimmed = read_picture("merged/s+007.bmp");
        EXPECT_EQ(trimmed.top_down, (std::vector<uint8_t>{30, 20, 15, 255}));
        // Every part went into a written frame, the one without pixels too.
        EXPECT_EQ(list_directory("used"), (std::vector<std::string>{"clear.png", "empty.bmp",
                                                                    "p.png"}));
    }
}

TEST(EmptyCuts, TransparentFrameWrittenWholeAsPng) {
    for (const run_config& config : configs) {
        SCOPED_TRACE(config.what);
        scoped_temp_dir dir;
        const run_result r = run_config_with(config, {"--png"});
        EXPECT_EQ(r.status, 0);
        // A picture of no columns has no PNG form.
        EXPECT_EQ(r.err,
                  "merged/s+001.png: a 0x1 picture of 4-byte pixels has no PNG form, not written\n"
                  "merged/s+008.png: 268435457x1 frame is too large, frame skipped\n");
        const decoded_picture picture = read_picture("merged/s+003.png");
        EXPECT_EQ(picture.width, 11u);
        EXPECT_EQ(picture.height, 10u);
        EXPECT_EQ(picture.bytes_per_pixel, 4u);
        EXPECT_EQ(picture.top_down, std::vector<uint8_t>(11 * 10 * 4, 0));
    }
}

// Written without a buffer of the frame's size, yet the same bytes as the
// writers give for a zero-filled one: sizes without pixels, and more pixels
// than one block of zeros.
TEST(EmptyCuts, TransparentFramesAreThoseOfAZeroBuffer) {
    struct size_case {
        uint32_t width, height;
    } sizes[] = {{0, 0}, {0, 1}, {3, 0}, {1, 1}, {7, 5}, {300, 200}};
    scoped_temp_dir dir;
    for (const size_case& c : sizes)
        for (const char* extension : {".bmp", ".png"}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << extension);
            const std::string name = std::string("frame") + extension;
            const std::string want_name = std::string("zeros") + extension;
            const bool png = std::string(extension) == ".png";
            const bool has_form = !png || (c.width != 0 && c.height != 0);
            const std::vector<uint8_t> zeros(size_t(c.width) * c.height * 4 + 1, 0);
            const image_writer writer = png ? write_png : write_bmp;
            capture_fatal([&] {
                EXPECT_EQ(save_transparent_frame(sys_path::as_given(name), c.width, c.height),
                          has_form ? output_status::written : output_status::refused);
                writer(sys_path::as_given(want_name), zeros.data(), uint32_t(zeros.size() - 1),
                       c.width, c.height, 4, 0, nullptr, 0);
            });
            EXPECT_EQ(file_exists(name), has_form);
            if (has_form) {
                EXPECT_EQ(read_file_bytes(name), read_file_bytes(want_name));
            }
        }
}

}  // namespace
