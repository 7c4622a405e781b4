// packjoin with worker threads against the serial run: on random archives
// (damaged entries, pictures, shared bytes, empty ones) with random edits,
// every message, the joined archive and the status must be the same for any
// number of workers.
#include "packjoin/packjoin_run.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/bmp_test_files.h"
#include "support/qlz_encoder.h"
#include "support/test_helpers.h"

namespace {

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

struct random_numbers {
    uint64_t state;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t((state >> 33) % n);
    }
    bytes some_bytes(size_t n, uint32_t alphabet) {
        bytes b(n);
        for (auto& v : b) v = uint8_t(below(alphabet));
        return b;
    }
};

// An edited directory's file for an entry, or for no entry.
struct edit {
    std::string name;
    bytes content;
};

struct join_case {
    bytes archive;
    std::vector<edit> edits;
};

bytes bmp_of(uint32_t width, uint32_t height, uint16_t bits, random_numbers& random) {
    bmp_fixture f;
    f.width = int32_t(width);
    f.height = int32_t(height);
    f.bits = bits;
    const size_t row = (size_t(width) * bits / 8 + 3) / 4 * 4;
    f.pixels = random.some_bytes(row * height, 256);
    return build_bmp(f);
}

// Entries of every kind the survey tells apart, with sizes from nothing to a
// few hundred KiB (so that the workers run ahead of one another) and names
// from short to near the limit, and an edit for about half of them: new
// text, a BMP for a picture, files that are refused, and strays.
join_case random_case(uint64_t seed) {
    random_numbers random{seed};
    join_case c;
    archive_builder a;
    const uint32_t count = random.below(30);
    for (uint32_t i = 0; i < count; ++i) {
        // Now and then a name near the file systems' 255-byte limit, with
        // room for ".bmp".
        std::string name = "e" + std::to_string(i);
        if (random.below(8) == 0) name += std::string(240, 'x');
        const uint32_t kind = random.below(9);
        const size_t size = random.below(4) == 0 ? random.below(300000) : random.below(300);
        bytes content = random.some_bytes(size, 1 + random.below(255));
        const bool long_header = random.below(2) == 1;
        switch (kind) {
            case 0: a.entry(name, qlz_store(content.data(), content.size(), long_header)); break;
            case 1:
                a.entry(name, qlz_compress_level3(content.data(), content.size(), long_header));
                break;
            case 2: {  // a body cut short or a header that lies: damaged
                bytes block = qlz_compress_level3(content.data(), content.size(), true);
                block.resize(random.below(uint32_t(block.size()) + 1));
                a.entry(name, block);
                break;
            }
            case 3: {
                const uint32_t w = random.below(20), h = random.below(20);
                const bytes picture = raw_picture(w, h, random.some_bytes(size_t(w) * h * 4, 256));
                a.entry(name, qlz_compress_level3(picture.data(), picture.size(), true));
                if (random.below(2) == 0) {
                    const uint32_t bmp_width = 1 + random.below(9);
                    const uint32_t bmp_height = 1 + random.below(9);
                    const uint16_t bits = random.below(2) ? 32 : 24;
                    c.edits.push_back({name + ".bmp", bmp_of(bmp_width, bmp_height, bits, random)});
                } else if (random.below(2) == 0)
                    c.edits.push_back({name + ".bmp", random.some_bytes(random.below(80), 256)});
                continue;
            }
            case 4: {
                bytes unity = text_bytes("UnityRaw");
                unity.insert(unity.end(), content.begin(), content.end());
                a.entry(name, unity);
                if (random.below(2) == 0) {
                    const bool valid = random.below(2) == 0;
                    bytes edited = valid ? text_bytes("UnityRaw") : bytes();
                    const bytes more = random.some_bytes(random.below(500), 256);
                    edited.insert(edited.end(), more.begin(), more.end());
                    c.edits.push_back({name, edited});
                }
                continue;
            }
            case 5: a.record(name, uint64_t(random.below(1u << 20)), random.below(1u << 20)); break;
            case 6: a.record(name, 0, random.below(2000)); break;  // shares the first entry's bytes
            case 7: a.entry("../" + name, qlz_store(content.data(), content.size(), false)); break;
            default: a.entry(name, framed_block(0, 0, {})); break;
        }
        if (random.below(2) == 0) {
            const size_t edit_size = random.below(3) == 0 ? 70000 : random.below(400);
            c.edits.push_back({name, random.some_bytes(edit_size, 200)});
        }
    }
    if (random.below(3) == 0) c.edits.push_back({"stray.txt", text_bytes("no entry")});
    c.archive = a.build();
    return c;
}

unsigned workers_for_run = 0;

int run_with_set_workers(int argc, char** argv) {
    return run_packjoin_with_workers(argc, argv, workers_for_run);
}

struct run_outcome {
    run_result result;
    std::map<std::string, bytes> files;  // every file the run leaves beside its input
};

run_outcome join_with(const join_case& c, unsigned workers, bool png) {
    scoped_temp_dir dir;
    write_file_bytes("in.dat", c.archive);
    make_directory("edited");
    // With --png the pictures' files are looked for as NAME.png: BMP bytes
    // there are refused.
    for (const edit& e : c.edits) {
        std::string name = e.name;
        if (png && name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0)
            name.replace(name.size() - 4, 4, ".png");
        write_file_bytes("edited/" + name, e.content);
    }
    workers_for_run = workers;
    std::vector<std::string> args{"packjoin", "-v"};
    if (png) args.push_back("--png");
    args.insert(args.end(), {"in.dat", "edited", "out.dat"});
    run_outcome o;
    o.result = run_in_process(run_with_set_workers, args);
    for (const auto& name : list_directory("."))
        if (name != "in.dat" && name != "edited") o.files[name] = read_file_bytes(name);
    return o;
}

}  // namespace

TEST(PackjoinWorkers, SameMessagesArchiveAndStatusAsTheSerialRun) {
    size_t replaced_somewhere = 0, damaged_somewhere = 0;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        const join_case c = random_case(seed);
        const bool png = seed % 5 == 0;
        const run_outcome serial = join_with(c, 0, png);
        ASSERT_EQ(serial.result.err.find("usage"), std::string::npos) << serial.result.err;
        if (serial.result.err.find("replaces entry") != std::string::npos) ++replaced_somewhere;
        if (serial.result.err.find(", kept\n") != std::string::npos) ++damaged_somewhere;
        for (unsigned workers : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(workers);
            const run_outcome parallel = join_with(c, workers, png);
            EXPECT_EQ(parallel.result.status, serial.result.status);
            EXPECT_EQ(parallel.result.err, serial.result.err);
            EXPECT_TRUE(parallel.files == serial.files);
        }
    }
    // The random cases reach what they are for.
    EXPECT_GT(replaced_somewhere, 10u);
    EXPECT_GT(damaged_somewhere, 10u);
}
