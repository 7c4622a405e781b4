/*
 * Tests the part-welding tool from end to end: small part images and a hand-built resource file go
 * into a temporary directory, the tool runs on it, and the status, the exact messages and the
 * files left behind are compared. Parts come from the PNG and BMP helpers, and descriptions from
 * the shared builder, joined with filler by write_resource. Nearly all runs go through
 * run_partweld_on inside the test process; the last test starts the real program. Frames are
 * expected below merged/, and parts that were pasted are expected below used/ once a run has
 * succeeded. Paths are relative, so the temporary directory has to exist before the first file is
 * written.
 */
#include "partweld/partweld_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "common/path_helpers.h"
#include "partweld/description_assembler.h"
#include "partweld/marker_scan.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/decode_counter.h"
#include "support/test_helpers.h"

namespace {

using bgra = std::array<uint8_t, 4>;

// The first argument stands for the program name, as in argv, so the tool sees exactly one real
// argument. The path is resolved against the current directory.
run_result run_partweld_on(const std::string& resource) {
    return run_in_process(run_partweld, {"partweld", resource});
}

// Pieces are joined with nothing between them, so a piece's offset is the sum of the sizes before
// it. The offsets in the expected messages rest on this: filler(5) in front puts the next
// description at offset 5. An empty list gives an empty file.
void write_resource(const std::string& path, const std::vector<bytes>& pieces) {
    bytes all;
    for (const bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    write_file_bytes(path, all);
}

bytes filler(size_t n, uint8_t value = 0x5A) { return bytes(n, value); }

// An RGBA PNG part whose pixels are given top-down as blue, green, red,
// alpha (the order the frames hold them in).
void write_png_part(const std::string& path, uint32_t width, uint32_t height,
                    const std::vector<bgra>& top_down) {
    // Indices 2, 1, 0 swap blue and red while alpha stays last: {255, 0, 0, 128}, half-transparent
    // blue, is stored as 0, 0, 255, 128.
    std::vector<uint8_t> rgba;
    for (const bgra& p : top_down) rgba.insert(rgba.end(), {p[2], p[1], p[0], p[3]});
    write_test_png_rgba(path, width, height, rgba);
}

// A 24-bit BMP part from top-down blue, green, red pixels.
void write_bmp24_part(const std::string& path, uint32_t width, uint32_t height,
                      const std::vector<std::array<uint8_t, 3>>& top_down) {
    // Rows are padded to a multiple of four bytes: width 2 needs 6 bytes and gets (6 + 3) & ~3 =
    // 8, width 1 needs 3 and gets 4.
    uint32_t stride = (width * 3 + 3) & ~3u;
    std::vector<uint8_t> pixels(size_t(stride) * height, 0);
    // The buffer is filled bottom-up, so the first row given lands last. With height 2 and stride
    // 8, row 0 starts at byte 8 and row 1 at byte 0. Padding keeps the zeros from the constructor.
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t col = 0; col < width; ++col)
            std::memcpy(&pixels[size_t(height - 1 - row) * stride + col * 3],
                        top_down[row * width + col].data(), 3);
    write_bmp(sys_path::as_given(path), pixels.data(), uint32_t(pixels.size()), width, height, 3, 0, nullptr, 0);
}

// The colour's alpha is written as given and not forced to 255, so callers have to pass 255 for
// the part to be opaque.
void write_opaque_part(const std::string& path, uint32_t width, uint32_t height, bgra colour) {
    write_png_part(path, width, height, std::vector<bgra>(size_t(width) * height, colour));
}

// A frame as written: a 32-bit BMP, read here field by field.
struct frame_file {
    // Both sizes stay 0 and the pixels empty when the file could not be read, so a size check
    // fails before a pixel is looked up.
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<bgra> top_down;
    // No bounds check: compare width and height first, as an index outside the frame reads past
    // the vector.
    bgra at(uint32_t x, uint32_t y) const { return top_down[size_t(y) * width + x]; }
};

// Uses EXPECT and an early return because the ASSERT macros only work in functions returning void.
// A bad file therefore marks the test as failed but still hands back an empty frame.
frame_file read_frame_file(const std::string& path) {
    const bmp_file_view file = view_bmp_file(path);
    frame_file f;
    EXPECT_TRUE(file.valid) << path;
    EXPECT_EQ(32u, file.bits) << path;
    if (!file.valid || file.bits != 32) return f;
    // Four-byte pixels need no row padding, so the size must match exactly; a 9 x 6 frame has 216
    // bytes of pixels. Missing or trailing bytes both fail here.
    EXPECT_EQ(file.file.size(), file.pixel_offset + size_t(file.width) * file.height * 4) << path;
    f.width = file.width;
    f.height = file.height;
    for (uint32_t row = 0; row < f.height; ++row)
        for (uint32_t col = 0; col < f.width; ++col) {
            const uint8_t* p = file.pixel(col, row);
            f.top_down.push_back({p[0], p[1], p[2], p[3]});
        }
    return f;
}

// Covers no resource and one too many. The usage line takes its program name from the first
// argument, here pw, while the banner is fixed; both go to the error stream.
TEST(Partweld, WrongArgumentCountPrintsBannerAndUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pw"}, std::vector<std::string>{"pw", "a", "b"}}) {
        run_result r = run_in_process(run_partweld, args);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, "partweld v1.01 by velkorn\n\nusage: pw <resources.assets>\n\n");
        EXPECT_EQ(r.out, "");
    }
}

// Worked out by hand: one frame from three parts (an RGBA PNG, a 24-bit
// BMP stored under a position-suffixed name, a half-transparent PNG), with
// chips at negative positions, past the canvas edges and over each other.
TEST(Partweld, AssemblesFramePixelForPixel) {
    scoped_temp_dir dir;
    // Blue depends on the row alone and green on the column alone, so no two body pixels are equal
    // and a shifted or flipped paste shows up. Column 1, row 1 gives blue 80, green 180, red 80.
    auto body = [](uint32_t c, uint32_t r) -> bgra {
        return {uint8_t(50 + r * 30), uint8_t(200 - c * 20), uint8_t(r * 64 + c * 16), 255};
    };
    std::vector<bgra> body_pixels;
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 4; ++c) body_pixels.push_back(body(c, r));
    write_png_part("body.png", 4, 3, body_pixels);
    // Asked for as hat.png; its position suffix plays no part in placement.
    write_bmp24_part("hat+x5y7.bmp", 2, 2, {{3, 2, 1}, {6, 5, 4}, {9, 8, 7}, {12, 11, 10}});
    write_png_part("glow.png", 2, 1, {{0, 0, 255, 128}, {255, 0, 0, 128}});

    // A chip is given as part index, canvas x and y, the cut's left and top inside the part, then
    // its width and height. Chips are pasted in list order, which is why glow blends over the body
    // and not the other way round.
    spm_frame frame = make_frame(10, 10, {
        make_chip(0, -2, -1, 0, 0, 4, 3),  // body, whole, up and left of the canvas
        make_chip(1, 3, 3, 0, 0, 2, 2),    // hat
        make_chip(2, 1, 1, 0, 0, 2, 1),    // glow, half over the body
        make_chip(0, 5, 0, 1, 1, 2, 1),    // body columns 1-2 of its middle row
    });
    // Seven bytes in front put the description at an odd offset, so a scan that only tried aligned
    // positions would miss it.
    write_resource("res.assets", {filler(7), build_description(make_description(
                                                 "chara.png", {"body.png", "hat.png", "glow.png"},
                                                 {frame})),
                                  filler(9)});
    run_result r = run_partweld_on("res.assets");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_directory("merged"), std::vector<std::string>{"chara+000.bmp"});

    // Visible pixels span canvas x -2..6 and y -1..4: 9 x 6 after the trim,
    // output (ox, oy) showing canvas (ox - 2, oy - 1).
    std::vector<bgra> expected(9 * 6, bgra{0, 0, 0, 0});
    // Takes output coordinates, already moved by (2, 1) from the canvas: the hat at canvas (3, 3)
    // is put at (5, 4).
    auto put = [&](int ox, int oy, bgra p) { expected[size_t(oy) * 9 + size_t(ox)] = p; };
    // The body's top left corner is also the corner of the trimmed frame, so its part coordinates
    // serve as output coordinates unchanged.
    for (uint32_t r0 = 0; r0 < 3; ++r0)
        for (uint32_t c = 0; c < 4; ++c) put(int(c), int(r0), body(c, r0));
    put(5, 4, {3, 2, 1, 255});  // the 3-byte part became opaque
    put(6, 4, {6, 5, 4, 255});
    put(5, 5, {9, 8, 7, 255});
    put(6, 5, {12, 11, 10, 255});
    // Glow (red, alpha 128) over body(3, 2) = blue 110, green 140, red 176:
    // t = 255 * 128 / 255 = 128, channel = (s * 128 + d * 127) / 255 truncated.
    put(3, 2, {54, 69, 215, 255});  // 13970/255, 17780/255, 54992/255
    put(4, 2, {255, 0, 0, 128});    // glow (blue) over nothing keeps its own alpha
    // The second body chip sits at canvas (5, 0), which is output (7, 1), and its cut starts at
    // column 1, row 1 of the part.
    put(7, 1, body(1, 1));
    put(8, 1, body(2, 1));

    frame_file f = read_frame_file("merged/chara+000.bmp");
    // These have to be ASSERTs: the loop below reads 54 pixels through at(), which would run off a
    // smaller frame.
    ASSERT_EQ(f.width, 9u);
    ASSERT_EQ(f.height, 6u);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 9; ++x) {
            bgra want = expected[y * 9 + x];
            EXPECT_EQ(f.at(x, y), want) << "pixel " << x << "," << y;
        }
}

// Frame 1 pastes nothing and gives no file, frame 2 loses one chip but is still written, and frame
// 3 has no chips, so it gives neither file nor message. Numbers follow the position in the
// description, hence 000, 002, 004. Missing parts do not change the status.
TEST(Partweld, MissingPartsAreReportedPerChipAndLeaveGapsInTheNumbering) {
    scoped_temp_dir dir;
    write_opaque_part("a.png", 2, 2, {1, 2, 3, 255});
    spm_chip a = make_chip(0, 0, 0, 0, 0, 2, 2), missing = make_chip(1, 0, 0, 0, 0, 2, 2);
    write_resource("res.assets",
                   {build_description(make_description(
                       "sheet.png", {"a.png", "missing.png"},
                       {make_frame(4, 4, {a}), make_frame(4, 4, {missing, missing}),
                        make_frame(4, 4, {missing, a}), make_frame(4, 4, {}),
                        make_frame(4, 4, {a})}))});
    run_result r = run_partweld_on("res.assets");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "merged/sheet+001.bmp: can't find part missing.png\n"
              "merged/sheet+001.bmp: can't find part missing.png\n"
              "merged/sheet+002.bmp: can't find part missing.png\n");
    EXPECT_EQ(list_directory("merged"),
              (std::vector<std::string>{"sheet+000.bmp", "sheet+002.bmp", "sheet+004.bmp"}));
    frame_file f = read_frame_file("merged/sheet+002.bmp");
    // The canvas is 4 x 4, but only the 2 x 2 part is visible, so the frame is trimmed to it.
    EXPECT_EQ(f.width, 2u);
    EXPECT_EQ(f.height, 2u);
    EXPECT_TRUE(file_exists("used/a.png"));
    EXPECT_FALSE(file_exists("a.png"));
}

// The messages for every chip stay, but each distinct name is searched for
// on disk once per description, however many chips name it.
TEST(Partweld, EachPartNameIsSearchedForOncePerDescription) {
    scoped_temp_dir dir;
    write_opaque_part("a.png", 1, 1, {1, 2, 3, 255});
    spm_chip a = make_chip(0, 0, 0, 0, 0, 1, 1), missing = make_chip(1, 0, 0, 0, 0, 1, 1),
             other = make_chip(2, 0, 0, 0, 0, 1, 1);
    std::vector<spm_frame> frames;
    // Four of the six chips in each frame name parts that do not exist, which makes 200 messages
    // from this description while the number of searches stays at three.
    for (int f = 0; f < 50; ++f)
        frames.push_back(make_frame(1, 1, {missing, a, missing, other, a, missing}));
    const std::vector<std::string> parts = {"a.png", "missing.png", "other.png"};
    write_resource("res.assets",
                   {build_description(make_description("s.png", parts, frames)),
                    build_description(
                        make_description("t.png", parts, {make_frame(1, 1, {missing})}))});
    // The counter is a running total for the process, so only the difference belongs to this run.
    const uint64_t before = part_searches_made();
    run_result r = run_partweld_on("res.assets");
    EXPECT_EQ(r.status, 0);
    // Three names for the first description and one for the second. The second lists all three
    // parts but has a chip only for missing.png, so searches follow the chips and not the table,
    // and a failed search is not remembered across descriptions.
    EXPECT_EQ(part_searches_made() - before, 3u + 1u);
    std::string expected;
    for (int f = 0; f < 50; ++f) {
        std::string frame = "merged/s" + format_string("+%03d.bmp", f);
        expected += frame + ": can't find part missing.png\n";
        expected += frame + ": can't find part missing.png\n";
        expected += frame + ": can't find part other.png\n";
        expected += frame + ": can't find part missing.png\n";
    }
    expected += "merged/t+000.bmp: can't find part missing.png\n";
    EXPECT_EQ(r.err, expected);
    // The only frame of t.png pastes nothing, so just the 50 frames of s.png are there.
    EXPECT_EQ(list_directory("merged").size(), 50u);
}

// A name read from the resource file, or the resource path itself, cannot
// add a line of its own to the messages or send a control sequence.
TEST(Partweld, ControlBytesInNamesAreShownEscapedOnOneLine) {
    SKIP_UNLESS_POSIX("control characters in file names");
    scoped_temp_dir dir;
    // A hex escape takes in all hex digits that follow it, so the next character has to be
    // something else, here a dot.
    const std::string resource = "res\x1B.assets";
    auto chip = [](uint32_t part) { return make_chip(part, 0, 0, 0, 0, 1, 1); };
    // The first sheet is refused for its ../ although it has no frames, so the name is checked
    // before any frame is handled. In the second, one part name carries a line break followed by
    // text that looks like a message of the tool.
    write_resource(resource,
                   {build_description(make_description("../\nx.png", {}, {})),
                    build_description(make_description(
                        "s\x07.png",
                        {"gone\x1B[31m\nmerged/s+000.bmp: all fine.png", "../\x1B[2J.png"},
                        {make_frame(1, 1, {chip(0), chip(1)})}))});
    run_result r = run_partweld_on(resource);
    EXPECT_EQ(r.status, 0);
    // The line break inside the part name comes out as the four characters \x0A, so the imitated
    // message stays within the real one.
    EXPECT_EQ(r.err,
              "res\\x1B.assets: description at offset 0 has unsafe sheet name ../\\x0Ax.png, "
              "skipped\n"
              "merged/s\\x07+000.bmp: can't find part gone\\x1B[31m\\x0Amerged/s+000.bmp: all "
              "fine.png\n"
              "merged/s\\x07+000.bmp: unsafe part name ../\\x1B[2J.png refused, chip skipped\n");

    run_result missing = run_partweld_on("no\nthing.assets");
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.err, "Could not memory map no\\x0Athing.assets (2).\n");
}

// The stems of a.spm and a.png are both "a", so the two descriptions write the same names. The
// second has two frames and replaces 000 and 001; 002 stays from the first.
TEST(Partweld, PartsAreDecodedOncePerDescriptionAndLaterSheetsReplaceEarlierOnes) {
    scoped_temp_dir dir;
    write_opaque_part("p.png", 8, 8, {10, 20, 30, 255});
    spm_chip small = make_chip(0, 0, 0, 0, 0, 2, 2), large = make_chip(0, 0, 0, 0, 0, 5, 3);
    std::vector<spm_frame> frames_a = {make_frame(1, 1, {small}), make_frame(1, 1, {small, small}),
                                       make_frame(1, 1, {small})};
    std::vector<spm_frame> frames_b = {make_frame(1, 1, {large}), make_frame(1, 1, {large})};
    write_resource("res.assets",
                   {build_description(make_description("a.spm", {"p.png"}, frames_a)), filler(3),
                    build_description(make_description("a.png", {"p.png"}, frames_b))});
    decode_counter decodes("png");
    run_result r = run_partweld_on("res.assets");
    EXPECT_EQ(r.status, 0) << r.err;
    // Six chips in five frames use p.png, yet it is decoded twice, once for each description.
    EXPECT_EQ(decodes.count(), 2);
    EXPECT_EQ(list_directory("merged"),
              (std::vector<std::string>{"a+000.bmp", "a+001.bmp", "a+002.bmp"}));
    // Width 5 comes from the large chip of the second description, width 2 below from the small
    // one of the first.
    frame_file replaced = read_frame_file("merged/a+001.bmp");
    EXPECT_EQ(replaced.width, 5u);
    EXPECT_EQ(replaced.height, 3u);
    EXPECT_EQ(read_frame_file("merged/a+002.bmp").width, 2u);
    EXPECT_EQ(list_directory("used"), std::vector<std::string>{"p.png"});
}

// Only the last extension is cut off, an empty sheet name leaves an empty stem, and three digits
// are a minimum: frame 1000 is written with four.
TEST(Partweld, OutputNamesFollowTheSheetStemAndTheFramePosition) {
    struct case_t {
        std::string sheet;
        size_t drawn_frame;
        std::string output;
    } cases[] = {
        {"", 0, "merged/+000.bmp"},
        {"chara.png", 1000, "merged/chara+1000.bmp"},
        {"x.tar.gz", 7, "merged/x.tar+007.bmp"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.output);
        scoped_temp_dir dir;
        write_opaque_part("p.png", 1, 1, {1, 1, 1, 255});
        // All frames but the last are empty and write nothing, so the number in the name can only
        // come from the position and not from a count of files written.
        std::vector<spm_frame> frames(c.drawn_frame + 1, make_frame(1, 1));
        frames.back().chips.push_back(make_chip(0, 0, 0, 0, 0, 1, 1));
        write_resource("res.assets",
                       {build_description(make_description(c.sheet, {"p.png"}, frames))});
        run_result r = run_partweld_on("res.assets");
        EXPECT_EQ(r.status, 0) << r.err;
        // Seven is the length of "merged/", which the listing does not show.
        EXPECT_EQ(list_directory("merged"), std::vector<std::string>{c.output.substr(7)});
    }
}

TEST(Partweld, ScanFindsOnlyWholeMarkersBelowTheLastSixteenBytes) {
    bytes marker(spm_marker, spm_marker + 16);
    // Leaves out the four bytes of the length field and keeps the 12 bytes of text, which alone
    // must not count as a marker.
    bytes text_only(spm_marker + 4, spm_marker + 16);
    struct case_t {
        const char* what;
        std::vector<bytes> pieces;
        std::string err;
    } cases[] = {
        {"empty file", {}, ""},
        {"one byte", {filler(1)}, ""},
        {"sixteen bytes", {filler(16)}, ""},
        {"no marker", {filler(5000)}, ""},
        {"text without its length field", {filler(40), text_only, filler(80)}, ""},
        {"marker at size - 16", {filler(30), marker}, ""},
        {"marker at size - 17", {filler(30), marker, filler(1)},
         "res.assets: description at offset 30 runs past the end of the file\n"},
    };
    // A start offset is tried only if it lies below size - 16. A marker at 30 in a 46-byte file is
    // passed over, as 30 = 46 - 16; one more byte makes it 47, the marker is found, and the
    // description then runs out of data. Files of 16 bytes or fewer have no offset to try and
    // still end with status 0.
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_resource("res.assets", c.pieces);
        run_result r = run_partweld_on("res.assets");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        // Finding a marker is not enough to create merged; the last case reports a damaged
        // description and leaves no directory.
        EXPECT_FALSE(file_exists("merged"));
        EXPECT_FALSE(file_exists("used"));
    }
}

// One description that can be read creates merged even if it has no frames to put there.
TEST(Partweld, DescriptionWithoutFramesCreatesMergedOnly) {
    scoped_temp_dir dir;
    write_resource("res.assets", {build_description(make_description("s.png", {}, {}))});
    run_result r = run_partweld_on("res.assets");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(is_directory("merged"));
    EXPECT_TRUE(list_directory("merged").empty());
}

TEST(Partweld, MarkerInsideADescriptionIsNotANewDescription) {
    scoped_temp_dir dir;
    write_opaque_part("p.png", 1, 1, {1, 1, 1, 255});
    spm_chip chip = make_chip(0, 0, 0, 0, 0, 1, 1);
    bytes inner = build_description(make_description("inner.png", {"p.png"}, {make_frame(1, 1, {chip})}));
    // The iterator pair keeps the zero bytes of the inner description; built from a C string, the
    // name would stop at the first one. This part is never named by a chip, so it is not searched
    // for.
    spm_description outer = make_description(
        "outer.png", {"p.png", std::string(inner.begin(), inner.end())}, {make_frame(1, 1, {chip})});
    write_resource("res.assets", {build_description(outer)});
    run_result r = run_partweld_on("res.assets");
    EXPECT_EQ(r.status, 0) << r.err;
    // The scan goes on behind a description it has read. Going on just behind the marker would
    // find the inner one and add inner+000.bmp.
    EXPECT_EQ(list_directory("merged"), std::vector<std::string>{"outer+000.bmp"});
}

TEST(Partweld, DamagedDescriptionIsReportedAndTheScanGoesOn) {
    scoped_temp_dir dir;
    write_opaque_part("p.png", 1, 1, {1, 1, 1, 255});
    bytes damaged = build_description(make_description("bad.png", {}, {}));
    // Bytes 28 to 31 hold the count, which is 0 as built. Changing its outer two bytes makes it
    // hundreds of millions at least. The offsets are for this description as built here.
    damaged[28] = 0xFF;  // frame count far beyond the file
    damaged[31] = 0x10;
    bytes good = build_description(
        make_description("good.png", {"p.png"}, {make_frame(1, 1, {make_chip(0, 0, 0, 0, 0, 1, 1)})}));
    // The good description follows directly, so it is found only if the scan does not trust the
    // damaged one's length and skip ahead by it.
    write_resource("res.assets", {filler(5), damaged, good, filler(2)});
    run_result r = run_partweld_on("res.assets");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "res.assets: description at offset 5 runs past the end of the file\n");
    EXPECT_EQ(list_directory("merged"), std::vector<std::string>{"good+000.bmp"});
}

TEST(Partweld, ConsumedPartsEndUpBelowUsedAndUnusedOnesStay) {
    scoped_temp_dir dir;
    make_directory("chara");
    // Made beforehand to hold a file from an earlier run; an existing directory must not stop the
    // move.
    make_directory("used");
    write_opaque_part("chara/arm.png", 2, 2, {1, 2, 3, 255});
    write_bmp24_part("hat+x1y2.bmp", 1, 1, {{4, 5, 6}});  // asked for as hat.png
    write_opaque_part("leg.png", 1, 1, {7, 8, 9, 255});   // asked for as leg.bmp
    write_opaque_part("kept.png", 1, 1, {1, 1, 1, 255});  // moved by an earlier run already
    write_file_text("used/kept.png", "earlier");
    write_opaque_part("unused.png", 1, 1, {1, 1, 1, 255});
    std::vector<std::string> parts = {"chara/arm.png", "hat.png", "leg.bmp", "kept.png",
                                      "unused.png"};
    auto chip = [](uint32_t part) { return make_chip(part, 0, 0, 0, 0, 1, 1); };
    write_resource("res.assets",
                   {build_description(make_description(
                        "one.png", parts, {make_frame(1, 1, {chip(0), chip(1)}),
                                           make_frame(1, 1, {chip(2), chip(3)})})),
                    build_description(
                        make_description("two.png", parts, {make_frame(1, 1, {chip(0)})}))});
    // The second description needs chara/arm.png again after the first has used it, so parts may
    // be moved only when all descriptions are done.
    run_result r = run_partweld_on("res.assets");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Directories in a part's name are kept below used, and the file keeps the name it has on
    // disk: hat+x1y2.bmp and leg.png, not the names asked for.
    EXPECT_TRUE(file_exists("used/chara/arm.png"));
    EXPECT_TRUE(file_exists("used/hat+x1y2.bmp"));
    EXPECT_TRUE(file_exists("used/leg.png"));
    // A file already below used is not replaced; the new kept.png stays where it was, without a
    // message.
    EXPECT_EQ(read_file_text("used/kept.png"), "earlier");
    EXPECT_TRUE(file_exists("kept.png"));
    // Listed in the table of both descriptions but named by no chip, so it does not count as
    // consumed.
    EXPECT_TRUE(file_exists("unused.png"));
    EXPECT_FALSE(file_exists("used/unused.png"));
    EXPECT_EQ(list_directory("chara"), std::vector<std::string>{});
    EXPECT_EQ(list_directory("."), (std::vector<std::string>{"chara", "kept.png", "merged",
                                                             "res.assets", "unused.png", "used"}));
}

TEST(Partweld, UnsafeSheetAndPartNamesAreRefused) {
    scoped_temp_dir dir;
    make_directory("inner");
    write_opaque_part("outside.png", 1, 1, {1, 1, 1, 255});
    std::string absolute = dir.path() + "/outside.png";
    // Running one level down makes ../outside.png a file that exists and can be read, so the
    // refusal cannot be mistaken for a failed search.
    ASSERT_EQ(chdir("inner"), 0);
    write_opaque_part("p.png", 1, 1, {1, 1, 1, 255});
    auto chip = [](uint32_t part) { return make_chip(part, 0, 0, 0, 0, 1, 1); };
    write_resource("res.assets",
                   {build_description(make_description("../evil.png", {"p.png"},
                                                       {make_frame(1, 1, {chip(0)})})),
                    build_description(make_description(
                        "s.png", {"../outside.png", absolute, "sub\\..\\..\\outside.png", "p.png"},
                        {make_frame(1, 1, {chip(0), chip(1), chip(2)}),
                         make_frame(1, 1, {chip(0), chip(3)})}))});
    run_result r = run_partweld_on("res.assets");
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(r.status, 0);
    // The messages come per chip: ../outside.png is refused again in the second frame. Backslashes
    // count as separators, so the third name is refused as well. Frame 000 has no chip left and is
    // not written, while frame 001 still gets p.png.
    EXPECT_EQ(r.err,
              "res.assets: description at offset 0 has unsafe sheet name ../evil.png, skipped\n"
              "merged/s+000.bmp: unsafe part name ../outside.png refused, chip skipped\n"
              "merged/s+000.bmp: unsafe part name " + absolute + " refused, chip skipped\n"
              "merged/s+000.bmp: unsafe part name sub\\..\\..\\outside.png refused, chip skipped\n"
              "merged/s+001.bmp: unsafe part name ../outside.png refused, chip skipped\n");
    EXPECT_TRUE(file_exists("outside.png"));
    EXPECT_FALSE(file_exists("evil+000.bmp"));
    EXPECT_EQ(list_directory("inner/merged"), std::vector<std::string>{"s+001.bmp"});
    EXPECT_TRUE(file_exists("inner/used/p.png"));
    EXPECT_EQ(list_directory("inner/used"), std::vector<std::string>{"p.png"});
}

TEST(Partweld, ImpossibleFramesAndChipsAreSkippedWithAMessage) {
    scoped_temp_dir dir;
    write_opaque_part("p.png", 2, 2, {1, 1, 1, 255});
    write_opaque_part("q.png", 1, 1, {2, 2, 2, 255});
    write_opaque_part("r.png", 1, 1, {3, 3, 3, 255});
    auto p = [](int32_t x, int32_t y, uint32_t w, uint32_t h) {
        return make_chip(0, x, y, 0, 0, w, h);
    };
    spm_chip good = make_chip(1, 0, 0, 0, 0, 1, 1);
    // 65536 x 65536 is 2^32, which is 0 in 32-bit arithmetic, and 2^29 x 0 has no pixels at all,
    // so neither a narrow product nor the product alone would catch both. 16385 x 16384 is 16384
    // pixels above 2^28. The smallest 32-bit value is written as -2147483647 - 1 because
    // 2147483648 does not fit an int.
    std::vector<spm_frame> frames = {
        make_frame(65536, 65536, {good}),                 // 000: 2^32 pixels
        make_frame(1u << 29, 0, {good}),                  // 001: one dimension too long
        make_frame(1, 1, {make_chip(5, 0, 0, 0, 0, 1, 1)}),  // 002: index 5 is past the table
        make_frame(1, 1, {make_chip(2, 0, 0, 0, 0, 16385, 16384)}),  // 003: rectangle too large
        make_frame(1, 1, {p(2147483647, 0, 1, 1)}),       // 004: growing to 2^31 columns
        make_frame(1, 1, {p(0, -2147483647 - 1, 1, 1)}),  // 005: growing upwards
        make_frame(3, 3, {p(0, 0, 1, 1), good, p(0, 0, 16385, 16384)}),  // 006: one bad chip
    };
    write_resource("res.assets", {build_description(make_description("s.png", {"p.png", "q.png", "r.png"}, frames))});
    run_result r = run_partweld_on("res.assets");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "merged/s+000.bmp: 65536x65536 frame is too large, frame skipped\n"
              "merged/s+001.bmp: 536870912x0 frame is too large, frame skipped\n"
              "merged/s+002.bmp: part index 5 out of range (3 parts), chip skipped\n"
              "merged/s+003.bmp: 16385x16384 rectangle from part r.png is too large, chip skipped\n"
              "merged/s+004.bmp: chip from part p.png at (2147483647, 0) would grow the canvas "
              "too large, chip skipped\n"
              "merged/s+005.bmp: chip from part p.png at (0, -2147483648) would grow the canvas "
              "too large, chip skipped\n"
              "merged/s+006.bmp: 16385x16384 rectangle from part p.png is too large, chip skipped\n");
    // Frames 002 to 005 lose their only chip and are not written. Frame 006 loses one of three and
    // is written from the others.
    EXPECT_EQ(list_directory("merged"), std::vector<std::string>{"s+006.bmp"});
    // Consumed through frame 006, although other chips naming it were skipped.
    EXPECT_TRUE(file_exists("used/p.png"));
    EXPECT_TRUE(file_exists("used/q.png"));
    EXPECT_TRUE(file_exists("r.png"));  // only in a skipped chip: not consumed
}

TEST(Partweld, FatalEndMovesNothing) {
    auto chip = [](uint32_t part) { return make_chip(part, 0, 0, 0, 0, 1, 1); };
    struct case_t {
        const char* what;
        std::string second_sheet;
        // Index into the parts below: 1 is bad.png, which fails on reading, and 0 is good.png, so
        // that the second case fails on writing only.
        uint32_t second_part;
        std::string message;
    } cases[] = {
        {"unreadable part", "t.png", 1, "bad.png: no image reader for filetype [unknown]\n"},
        // merged/sub/ is never created, so the frame cannot be written.
        {"sheet name with a directory", "sub/t.png", 0,
         "Could not open merged/sub/t+000.bmp ("},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_opaque_part("good.png", 1, 1, {1, 1, 1, 255});
        write_file_text("bad.png", "not a picture");
        std::vector<std::string> parts = {"good.png", "bad.png"};
        write_resource("res.assets",
                       {build_description(make_description("s.png", parts,
                                                           {make_frame(1, 1, {chip(0)})})),
                        build_description(make_description(
                            c.second_sheet, parts, {make_frame(1, 1, {chip(c.second_part)})}))});
        run_result r = run_partweld_on("res.assets");
        EXPECT_EQ(r.status, -1);
        // Searches for a piece of the text, since the error number after the bracket is left open.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Frames written before the failure stay. The first description had finished with
        // good.png, yet neither the move nor the used directory has happened, so both wait for a
        // successful end.
        EXPECT_TRUE(file_exists("merged/s+000.bmp"));
        EXPECT_TRUE(file_exists("good.png"));
        EXPECT_FALSE(file_exists("used"));
    }
}

TEST(Partweld, ProgramRunsAsAChildProcess) {
    scoped_temp_dir dir;
    write_opaque_part("p.png", 3, 2, {9, 9, 9, 255});
    write_resource("res.assets",
                   {build_description(make_description(
                       "s.png", {"p.png"}, {make_frame(1, 1, {make_chip(0, 0, 0, 0, 0, 3, 2)})}))});
    run_result ok = run_program(tool_path("partweld"), {"res.assets"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out + ok.err, "");
    EXPECT_EQ(read_frame_file("merged/s+000.bmp").width, 3u);
    EXPECT_TRUE(file_exists("used/p.png"));

    run_result missing = run_program(tool_path("partweld"), {"nothing.assets"});
    // The -1 seen in the tests inside the process arrives as 255, because a POSIX exit status
    // keeps only the low eight bits.
    EXPECT_EQ(missing.status, 255);
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // error number open.
    EXPECT_EQ(missing.err.rfind("Could not memory map nothing.assets (", 0), 0u) << missing.err;
}

}  // namespace
