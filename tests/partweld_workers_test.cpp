// partweld with threads composing frames against the run on one thread:
// every message, every file and the status must be the same for any number
// of workers, also when a part is first named late, when the run ends in the
// middle, and across descriptions.
#include "partweld/partweld_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/platform/platform.h"
#include "support/png_test_files.h"
#include "support/spm_builder.h"
#include "support/test_helpers.h"

namespace {

unsigned workers_for_run = 0;

int run_with_set_workers(int argc, char** argv) {
    return run_partweld_with_workers(argc, argv, workers_for_run);
}

// A part with colour and alpha varying over it, so that overlapping chips
// blend for real.
void write_part(const std::string& name, uint32_t side, uint32_t seed) {
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            rgba.insert(rgba.end(), {uint8_t(x * 7 + seed), uint8_t(y * 5 + seed), uint8_t(x ^ y),
                                     uint8_t((x + y + seed) % 3 == 0 ? 255 : 40 + (x * y) % 200)});
    write_test_png_rgba(name, side, side, rgba);
}

std::vector<spm_chip> chips_for(uint32_t frame, uint32_t parts) {
    std::vector<spm_chip> chips;
    for (uint32_t c = 0; c < 4; ++c)
        chips.push_back(make_chip((frame + c) % parts, int32_t((frame * 3 + c * 5) % 20) - 6,
                                  int32_t((frame + c * 7) % 20) - 6, c, frame % 5, 12, 10));
    return chips;
}

// What a run leaves: its result and every file below the directory.
struct run_outcome {
    run_result result;
    std::map<std::string, bytes> files;
};

run_outcome run_with(const std::vector<std::string>& args, unsigned workers,
                     uint64_t file_size_limit) {
    run_outcome o;
    {
        std::unique_ptr<scoped_file_size_limit> limit;
        if (file_size_limit != 0) limit.reset(new scoped_file_size_limit(file_size_limit));
        workers_for_run = workers;
        o.result = run_in_process(run_with_set_workers, args);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        if (entry.is_regular_file())
            o.files[entry.path().generic_string()] = read_file_bytes(entry.path().string());
    return o;
}

// Frames of every kind of message among plain ones: a missing part, an
// index past the table, a frame and a rectangle too large, a chip that would
// grow the canvas too far, a frame that would replace the resource file,
// a frame with nothing visible, and parts first named late (decoded in the middle of the run). A second
// description names the same parts again.
void write_assorted(const std::string& resource) {
    for (uint32_t i = 0; i < 4; ++i) write_part("p" + std::to_string(i) + ".png", 24, i * 40);
    write_part("late.png", 16, 99);
    std::vector<std::string> parts = {"p0.png", "p1.png", "p2.png", "p3.png", "missing.png",
                                      "late.png"};
    std::vector<spm_frame> frames;
    for (uint32_t f = 0; f < 60; ++f) {
        std::vector<spm_chip> chips = chips_for(f, 4);
        switch (f % 12) {
            case 3: chips.push_back(make_chip(4, 0, 0, 0, 0, 2, 2)); break;
            case 5: chips.insert(chips.begin() + 1, make_chip(9, 0, 0, 0, 0, 1, 1)); break;
            case 7: chips.push_back(make_chip(1, 0, 0, 0, 0, 16385, 16384)); break;
            case 8: chips.insert(chips.begin(), make_chip(2, 2147483647, 0, 0, 0, 1, 1)); break;
            case 10: chips = {make_chip(4, 0, 0, 0, 0, 1, 1)}; break;  // nothing pasted
            // Nothing visible: written whole, grown 9 columns by the empty cut.
            case 11: chips = {make_chip(f % 4, -9, 0, 0, 0, 0, 7)}; break;
            default: break;
        }
        if (f == 33) chips.insert(chips.begin() + 2, make_chip(5, 3, 3, 0, 0, 16, 16));
        uint32_t side = 30;
        if (f == 21) side = 65536;
        if (f == 40) {  // the largest frame written
            side = 60;
            chips.push_back(make_chip(0, 45, 45, 0, 0, 12, 10));
        }
        frames.push_back(make_frame(side, side, chips));
    }
    bytes all(100, 0x21);
    bytes first = build_description(make_description("s.png", parts, frames));
    bytes second = build_description(
        make_description("t.png", parts, {frames.begin() + 30, frames.end()}));
    all.insert(all.end(), first.begin(), first.end());
    all.insert(all.end(), second.begin(), second.end());
    write_file_bytes(resource, all);
}

// A part that cannot be read, first named by frame 25 of 40: the run ends
// there, with every earlier frame written and none after.
void write_unreadable_late(const std::string& resource) {
    for (uint32_t i = 0; i < 3; ++i) write_part("p" + std::to_string(i) + ".png", 24, i * 50);
    write_file_text("bad.png", "not a picture");
    std::vector<spm_frame> frames;
    for (uint32_t f = 0; f < 40; ++f) {
        std::vector<spm_chip> chips = chips_for(f, 3);
        if (f == 25) chips.push_back(make_chip(3, 0, 0, 0, 0, 1, 1));
        frames.push_back(make_frame(30, 30, chips));
    }
    write_file_bytes(resource, build_description(make_description(
                                   "s.png", {"p0.png", "p1.png", "p2.png", "bad.png"}, frames)));
}

struct workers_case {
    const char* what;
    void (*write_inputs)(const std::string& resource);
    std::string resource;
    std::vector<std::string> options;
    uint64_t file_size_limit;
};

const std::vector<workers_case>& cases() {
    static const std::vector<workers_case> all = {
        {"assorted", write_assorted, "res.assets", {}, 0},
        // The resource stands where frame 14 would be written.
        {"assorted, resource at a frame's name", write_assorted, "merged/s+014.bmp", {}, 0},
        {"assorted, offsets and PNG", write_assorted, "res.assets", {"--offsets", "--png"}, 0},
        {"unreadable part first named late", write_unreadable_late, "res.assets", {}, 0},
        // Frames up to 40 fit the limit, frame 40 does not: the run ends
        // there.
        {"failed write", write_assorted, "res.assets", {}, 8000},
        {"failed write, PNG", write_assorted, "res.assets", {"--png"}, 1500},
    };
    return all;
}

run_outcome run_case(const workers_case& c, unsigned workers) {
    scoped_temp_dir dir;
    if (c.resource.find('/') != std::string::npos) platform::make_directory("merged");
    c.write_inputs(c.resource);
    std::vector<std::string> args = {"partweld"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.resource);
    return run_with(args, workers, c.file_size_limit);
}

TEST(PartweldWorkers, SameMessagesFilesAndStatusAsTheRunOnOneThread) {
    for (const workers_case& c : cases()) {
        SCOPED_TRACE(c.what);
        const run_outcome serial = run_case(c, 0);
        EXPECT_NE(serial.result.err, "");
        for (unsigned workers : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(workers);
            const run_outcome parallel = run_case(c, workers);
            EXPECT_EQ(parallel.result.status, serial.result.status);
            EXPECT_EQ(parallel.result.err, serial.result.err);
            EXPECT_EQ(parallel.result.out, serial.result.out);
            EXPECT_EQ(parallel.files.size(), serial.files.size());
            EXPECT_TRUE(parallel.files == serial.files);
        }
    }
}

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

size_t frames_below(const run_outcome& o, const std::string& prefix) {
    size_t n = 0;
    for (const auto& file : o.files) n += file.first.rfind(prefix, 0) == 0;
    return n;
}

// What the runs above agree on, so that their agreement is not agreement on
// something wrong.
TEST(PartweldWorkers, AssortedRunSaysEverythingInFrameOrder) {
    const run_outcome o = run_case(cases()[1], 4);
    EXPECT_EQ(o.result.status, 0);
    const std::string& err = o.result.err;
    // Frames f of the first description and f - 30 of the second by f % 12:
    // 3 and 10 name the missing part, 5 a part index past the table, 7 a
    // rectangle too large, 8 a chip that would grow the canvas too far.
    EXPECT_EQ(count_of(err, "can't find part missing.png"), (5u + 5u) + (2u + 3u));
    EXPECT_EQ(count_of(err, "part index 9 out of range"), 5u + 2u);
    EXPECT_EQ(count_of(err, "rectangle from part p1.png is too large"), 5u + 3u);
    EXPECT_EQ(count_of(err, "would grow the canvas too large"), 5u + 3u);
    EXPECT_NE(err.find("merged/s+021.bmp: 65536x65536 frame is too large, frame skipped\n"),
              std::string::npos);
    EXPECT_NE(err.find("merged/s+014.bmp: would replace the run's input, not written\n"),
              std::string::npos);
    // Each description's messages in its frames' order, the first's before
    // the second's.
    size_t last = 0;
    for (const char* sheet : {"merged/s+", "merged/t+"})
        for (int f = 0; f < 60; ++f) {
            const std::string name = std::string(sheet) + (f < 10 ? "00" : "0") + std::to_string(f) + ".bmp:";
            size_t at = err.find(name);
            if (at == std::string::npos) continue;
            EXPECT_GE(at, last) << name;
            last = at;
        }
    // 60 + 30 frames; frames 10, 22, 34, 46 and 58 paste nothing, 21 is too
    // large, 14 is the resource itself (it stays, and is not written over).
    EXPECT_EQ(frames_below(o, "./merged/s+"), 60u - 5 - 1 - 1 + 1);
    EXPECT_EQ(frames_below(o, "./merged/t+"), 30u - 3);
    EXPECT_EQ(frames_below(o, "./used/"), 5u);
    // Frame 11 holds an empty cut only: all of its 39 x 30 pixels, all 0.
    const bytes& transparent = o.files.at("./merged/s+011.bmp");
    ASSERT_EQ(transparent.size(), 54u + 39 * 30 * 4);
    EXPECT_EQ(load_u32le(&transparent[18]), 39u);
    EXPECT_EQ(load_u32le(&transparent[22]), 30u);
    EXPECT_EQ(bytes(transparent.begin() + 54, transparent.end()), bytes(39 * 30 * 4, 0));
}

TEST(PartweldWorkers, RunEndsAtTheUnreadablePartWithEverythingBeforeItWritten) {
    const run_outcome o = run_case(cases()[3], 4);
    EXPECT_EQ(o.result.status, -1);
    EXPECT_EQ(o.result.err, "./bad.png: no image reader for filetype [unknown]\n");
    EXPECT_EQ(frames_below(o, "./merged/"), 25u);
    EXPECT_EQ(o.files.count("./merged/s+024.bmp"), 1u);
    EXPECT_EQ(frames_below(o, "./used/"), 0u);
}

TEST(PartweldWorkers, FailedWriteEndsTheRunAndMovesNothing) {
    if (!posix_system) GTEST_SKIP() << "Windows has no file-size limit";
    const run_outcome o = run_case(cases()[4], 4);
    EXPECT_EQ(o.result.status, -1);
    const std::string& err = o.result.err;
    EXPECT_EQ(count_of(err, "Could not write "), 1u) << err;
    EXPECT_NE(err.find("Could not write merged/s+040.bmp ("), std::string::npos) << err;
    EXPECT_EQ(err.find("merged/s+041"), std::string::npos);
    // Frames 0 to 39 but 10, 21, 22 and 34.
    EXPECT_EQ(frames_below(o, "./merged/s+"), 40u - 4);
    EXPECT_EQ(frames_below(o, "./merged/t+"), 0u);
    EXPECT_EQ(frames_below(o, "./used/"), 0u);
}

}  // namespace
