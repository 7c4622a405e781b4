// deltaweld reads the next line's delta ahead on a thread of its own. A run
// must say, write and end exactly as a run without: also when an earlier
// line's output takes the place of a delta read ahead, when a delta makes
// libpng warn or cannot be read, and when lines are skipped.
#include "deltaweld/delta_prefetch.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <map>
#include <thread>
#include <string>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "common/png/png_writer.h"
#include "common/image_files.h"
#include "deltaweld/deltaweld_run.h"
#include "support/png_test_files.h"
#include "support/test_helpers.h"

namespace {

std::vector<uint8_t> pattern_rgba(uint32_t side, uint32_t seed) {
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < side * side; ++i)
        rgba.insert(rgba.end(), {uint8_t(i * 7 + seed), uint8_t(i * 3), uint8_t(seed * 11),
                                 uint8_t(i % 5 == 0 ? 0 : 100 + i % 150)});
    return rgba;
}

void write_base(const std::string& path, uint8_t seed) {
    std::vector<uint8_t> rgb;
    for (uint32_t i = 0; i < 16 * 16; ++i)
        rgb.insert(rgb.end(), {uint8_t(i + seed), uint8_t(seed), uint8_t(255 - i)});
    write_test_png_rgb(path, 16, 16, rgb);
}

// A PNG whose text chunk after the header has a wrong checksum: libpng
// warns and goes on.
void write_delta_with_a_warning(const std::string& path) {
    std::vector<uint8_t> png;
    png_test_image img;
    img.width = img.height = 4;
    img.colour_type = 6;
    img.rows.assign(4 * 4 * 4, 200);
    png = encode_test_png(img);
    const std::vector<uint8_t> text_chunk = {0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 0, 'b',
                                             0xDE, 0xAD, 0xBE, 0xEF};
    png.insert(png.begin() + 33, text_chunk.begin(), text_chunk.end());  // behind IHDR
    write_file_bytes(path, bytes(png.begin(), png.end()));
}

struct run_outcome {
    run_result result;
    std::map<std::string, bytes> files;
};

// The list and its pictures in a fresh directory, run with or without the
// delta read ahead; what the run said and every file it left.
unsigned workers_for_run = 0;
int deltaweld_with_workers(int argc, char** argv) {
    return run_deltaweld_with_workers(argc, argv, workers_for_run);
}

run_outcome run_list(const std::string& list, bool prefetch, void (*write_inputs)(),
                     unsigned workers = 2, bool png = false, bool verbose = false) {
    scoped_temp_dir dir;
    write_inputs();
    write_file_text("visual.txt", list);
    set_delta_prefetch(prefetch);
    workers_for_run = workers;
    run_outcome o;
    std::vector<std::string> args = {"deltaweld"};
    if (png) args.push_back("--png");
    if (verbose) args.push_back("-v");  // every output's "written" in its place among the messages
    args.push_back("visual.txt");
    o.result = run_in_process(deltaweld_with_workers, args);
    set_delta_prefetch(true);
    for (const std::string& name : list_directory(".")) o.files[name] = read_file_bytes(name);
    return o;
}

void write_assorted_inputs() {
    write_base("a.png", 1);
    write_base("b.png", 2);
    for (uint32_t i = 0; i < 6; ++i)
        write_test_png_rgba("d" + std::to_string(i) + ".png", 8, 8, pattern_rgba(8, i));
    // A PNG under the name line 2 writes: read ahead while line 2 is made,
    // it is replaced before line 3 takes it.
    write_test_png_rgba("d1.bmp", 8, 8, pattern_rgba(8, 40));
    write_delta_with_a_warning("warns.png");
    write_cut_test_png("cut.png", 9);
    // An earlier --png result that a line writes again while a later line,
    // read ahead, has it for its base.
    const std::vector<uint8_t> old = pattern_rgba(16, 77);
    write_png("e0.png", old.data(), uint32_t(old.size()), 16, 16, 4, 0, nullptr, BMP_FLIP_ROWS);
    write_test_png_rgba("e0.bmp", 8, 8, pattern_rgba(8, 50));
}

const char* const assorted_list =
    "a.png,d0.png,0,0\n"
    "a.png,d1.png,3,2\n"
    "a.png,d1.bmp,5,5\n"        // line 2's output, not the PNG that stood there
    "b.png,d2.png,-3,4\n"
    "b.png,missing.png,0,0\n"   // skipped before its delta
    "nobase.png,d3.png,0,0\n"   // skipped before its delta
    "b.png,d3.png,9,9\n"
    "a.png,warns.png,1,1\n"     // libpng warns: the warning in its place
    "a.png,d4.png,2,2\n"
    "b.png,../d5.png,0,0\n"     // refused name
    "b.png,d5.png,12,-2\n"
    "d0.bmp,d2.png,1,1\n"       // line 1's output as a base
    "b.png,e0.bmp,0,0\n"        // with --png, writes e0.png again
    "e0.png,d3.png,2,0\n"       // the base the line before wrote
    "e0.png,d4.png,0,2\n";      // the same base again, kept

TEST(DeltaPrefetch, SameMessagesFilesAndStatusAsWithout) {
    const struct {
        const char* what;
        std::string list;
    } cases[] = {
        {"assorted", assorted_list},
        // A delta that cannot be read ends the run where it stands.
        {"unreadable delta", std::string(assorted_list) + "a.png,cut.png,0,0\na.png,d0.png,1,1\n"},
        // Each message right after a line that writes: it comes after that
        // line's "written".
        {"messages after outputs",
         "a.png,d0.png,0,0\nnobase.png,d3.png,0,0\na.png,d1.png,0,0\nb.png,missing.png,0,0\n"
         "a.png,d2.png,0,0\nb.png,../d5.png,0,0\na.png,d4.png,0,0\nnot,a,line\n"
         "a.png,d5.png,0,0\na.png,warns.png,0,0\n"},
    };
    for (const auto& c : cases) {
        for (int form = 0; form < 4; ++form) {
            const bool png = form & 1, verbose = form & 2;
            SCOPED_TRACE(std::string(c.what) + (png ? ", --png" : "") + (verbose ? ", -v" : ""));
            const run_outcome without =
                run_list(c.list, false, write_assorted_inputs, 0, png, verbose);
            // No workers: the next line's delta read ahead on one thread;
            // with workers: whole lines read ahead on each.
            for (unsigned workers : {0u, 1u, 2u, 3u, 8u}) {
                SCOPED_TRACE(std::to_string(workers) + " workers");
                const run_outcome with =
                    run_list(c.list, true, write_assorted_inputs, workers, png, verbose);
                EXPECT_EQ(with.result.status, without.result.status);
                EXPECT_EQ(with.result.err, without.result.err);
                EXPECT_EQ(with.result.out, without.result.out);
                EXPECT_TRUE(with.files == without.files);
                EXPECT_EQ(with.files.size(), without.files.size());
            }
        }
    }
}

#ifndef _WIN32
// A list from a pipe is read as it comes, line by line: whatever the
// workers, the run says, writes and ends as it does for the same list in a
// file on one thread.
TEST(DeltaPrefetch, ListFromAPipeGivesWhatTheFileGives) {
    const std::string list = std::string(assorted_list) + "a.png,cut.png,0,0\na.png,d0.png,1,1\n";
    for (bool png : {false, true}) {
        SCOPED_TRACE(png ? "--png" : "BMP");
        const run_outcome file = run_list(list, false, write_assorted_inputs, 0, png);
        for (unsigned workers : {0u, 3u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            scoped_temp_dir dir;
            write_assorted_inputs();
            ASSERT_EQ(mkfifo("visual.txt", 0600), 0);
            std::thread writer([&] {
                FILE* f = std::fopen("visual.txt", "w");
                ASSERT_NE(f, nullptr);
                std::fputs(list.c_str(), f);
                std::fclose(f);
            });
            workers_for_run = workers;
            run_outcome piped;
            piped.result =
                png ? run_in_process(deltaweld_with_workers, {"deltaweld", "--png", "visual.txt"})
                    : run_in_process(deltaweld_with_workers, {"deltaweld", "visual.txt"});
            writer.join();
            for (const std::string& name : list_directory("."))
                if (name != "visual.txt") piped.files[name] = read_file_bytes(name);
            std::map<std::string, bytes> expected = file.files;
            expected.erase("visual.txt");
            EXPECT_EQ(piped.result.status, file.result.status);
            EXPECT_EQ(piped.result.err, file.result.err);
            EXPECT_TRUE(piped.files == expected);
        }
    }
}
#endif

// What the runs above agree on.
TEST(DeltaPrefetch, AssortedListGivesItsMessagesInLineOrder) {
    const run_outcome o = run_list(assorted_list, true, write_assorted_inputs);
    EXPECT_EQ(o.result.status, 0);
    const std::string& err = o.result.err;
    const size_t missing = err.find("missing.png: delta not found\n");
    const size_t no_base = err.find("nobase.png: base not found\n");
    const size_t warning = err.find("libpng warning");
    const size_t refused = err.find("../d5.png: unsafe output name");
    EXPECT_NE(missing, std::string::npos) << err;
    EXPECT_LT(missing, no_base);
    EXPECT_LT(no_base, warning);
    EXPECT_LT(warning, refused);
    EXPECT_NE(refused, std::string::npos);
    for (const char* name : {"d0.bmp", "d1.bmp", "d2.bmp", "d3.bmp", "warns.bmp", "d4.bmp", "d5.bmp"})
        EXPECT_EQ(o.files.count(name), 1u) << name;
}

TEST(DeltaPrefetch, UnreadableDeltaEndsTheRunAfterEveryEarlierLine) {
    const run_outcome o =
        run_list(std::string(assorted_list) + "a.png,cut.png,0,0\na.png,d0.png,1,1\n", true,
                 write_assorted_inputs);
    EXPECT_EQ(o.result.status, -1);
    EXPECT_NE(o.result.out.find("cut.png: read_png failed"), std::string::npos) << o.result.out;
    EXPECT_EQ(o.files.count("d5.bmp"), 1u);
    EXPECT_EQ(o.files.count("cut.bmp"), 0u);
}

// The picture read ahead is taken only while the name finds the same file,
// unchanged; it is then the picture the delta's own load gives.
TEST(DeltaPrefetch, TakesOnlyTheUnchangedFileItRead) {
    scoped_temp_dir dir;
    const std::vector<uint8_t> first = pattern_rgba(8, 1);
    write_delta_with_a_warning("warns.png");
    const struct {
        const char* what;
        const char* line;
        const char* taken_name;
        void (*after_read)();
        bool taken;
    } cases[] = {
        {"unchanged", "b.png,d.png,0,0", "d.png", [] {}, true},
        {"another name", "b.png,d.png,0,0", "e.png", [] {}, false},
        {"replaced", "b.png,d.png,0,0", "d.png",
         [] {
             write_test_png_rgba("new.png", 8, 8, pattern_rgba(8, 2));
             rename_path("new.png", "d.png");
         },
         false},
        {"rewritten in place, longer", "b.png,d.png,0,0", "d.png",
         [] { write_test_png_rgba("d.png", 9, 9, pattern_rgba(9, 2)); }, false},
        {"a libpng warning", "b.png,warns.png,0,0", "warns.png", [] {}, false},
        {"not a list line", "b.png,d.png,0", "d.png", [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_test_png_rgba("d.png", 8, 8, first);
        delta_prefetch ahead;
        ahead.start(c.line, false);
        ahead.wait();
        c.after_read();
        image taken;
        int32_t x = 0, y = 0;
        const sys_path file = find_image_file(c.taken_name, &x, &y);
        ASSERT_EQ(ahead.take(c.taken_name, file, x, y, taken), c.taken);
        if (!c.taken) continue;
        finish_loaded_picture(taken, "png", nullptr);
        image loaded;
        load_image(c.taken_name, &loaded);
        EXPECT_EQ(taken.name, loaded.name);
        EXPECT_EQ(taken.width, loaded.width);
        EXPECT_EQ(taken.height, loaded.height);
        EXPECT_EQ(taken.bytes_per_pixel, loaded.bytes_per_pixel);
        ASSERT_EQ(taken.size, loaded.size);
        EXPECT_EQ(bytes(taken.pixels, taken.pixels + taken.size),
                  bytes(loaded.pixels, loaded.pixels + loaded.size));
    }
}

}  // namespace
