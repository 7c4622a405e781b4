// packsplit with worker threads against the serial run: every message, every
// output and the status must be the same, for any number of workers, also
// when the run ends in the middle.
#include "packsplit/packsplit_run.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/platform/platform.h"
#include "support/archive_builder.h"
#include "support/qlz_encoder.h"
#include "support/test_helpers.h"

namespace {

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes pattern(size_t n, uint32_t seed) {
    bytes b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = uint8_t((x >> 16) % 7);
    }
    return b;
}

bytes compressed(size_t n, uint32_t seed) {
    bytes content = pattern(n, seed);
    return qlz_compress_level3(content.data(), content.size(), true);
}

// What a run leaves: its result and every file beside the archive.
struct run_outcome {
    run_result result;
    std::map<std::string, bytes> files;
};

unsigned workers_for_run = 0;

int run_with_set_workers(int argc, char** argv) {
    return run_packsplit_with_workers(argc, argv, workers_for_run);
}

run_outcome run_with(const bytes& archive, unsigned workers, uint64_t file_size_limit = 0,
                     bool png = false) {
    scoped_temp_dir dir;
    write_file_bytes("in.dat", archive);
    run_outcome o;
    {
        std::unique_ptr<scoped_file_size_limit> limit;
        if (file_size_limit) limit.reset(new scoped_file_size_limit(file_size_limit));
        workers_for_run = workers;
        o.result = png ? run_in_process(run_with_set_workers, {"packsplit", "--png", "in.dat"})
                       : run_in_process(run_with_set_workers, {"packsplit", "in.dat"});
    }
    for (const auto& name : list_directory("."))
        if (name != "in.dat") o.files[name] = read_file_bytes(name);
    return o;
}

// Damaged entries, refusals and every kind of content, spread among enough
// entries (large ones too) that workers run well ahead of the writer.
bytes assorted_archive() {
    bytes corrupt_body = {0x01, 0x00, 0x00, 0x80, 0x00};
    corrupt_body.resize(64, 0x00);
    bytes picture = raw_picture(3, 2, pattern(24, 9));
    bytes unity = text_bytes("UnityRaw");
    unity.insert(unity.end(), {0, 0, 0, 3, 1, 2, 0xFF});
    archive_builder a;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 10) {
            case 0: a.entry("big" + n, compressed(3 << 20, i)); break;
            case 1: a.entry("stored" + n, framed_block(2, 200000, pattern(200000, i))); break;
            case 2: a.entry("corrupt" + n, framed_block(3, 40, corrupt_body)); break;
            case 3: a.entry("../escape" + n, framed_block(0, 1, text_bytes("!"))); break;
            case 4: a.record("past_end" + n, 1u << 30, 10); break;
            case 5: a.entry("pic" + n, qlz_compress_level3(picture.data(), picture.size(), true)); break;
            case 6: a.entry("stored_pic" + n, framed_block(0, uint32_t(picture.size()), picture)); break;
            case 7: a.entry("unity" + n, unity); break;
            case 8: a.entry("short" + n, framed_block(0, 10, text_bytes("abc"))); break;
            default: a.entry("small" + n, compressed(300, i)); break;
        }
    }
    // Named like the archive: refused at the end, the run goes on.
    a.entry("in.dat", framed_block(0, 4, text_bytes("over"))).entry("last", compressed(5000, 99));
    return a.build();
}

// Ends in the middle: an output that cannot be created, with large entries
// (and a damaged one, whose message must not appear) behind it.
bytes fatal_in_the_middle_archive() {
    archive_builder a;
    a.entry("before", compressed(1 << 20, 1)).entry("before.txt", framed_block(0, 2, text_bytes("ok")));
    a.entry("nodir/out", framed_block(0, 1, text_bytes("x")));
    a.entry("after_damaged", framed_block(0, 10, text_bytes("abc")));
    for (int i = 0; i < 8; ++i) a.entry("after" + std::to_string(i), compressed(1 << 20, 10 + i));
    return a.build();
}

// Ends on a record that runs past the TOC, after entries of both kinds.
bytes damaged_toc_archive() {
    archive_builder a;
    a.entry("one", compressed(1 << 20, 2)).entry("two", framed_block(0, 3, text_bytes("two")));
    a.entry("../three", framed_block(0, 1, text_bytes("3"))).toc_suffix({5, 'a', 'b'});
    return a.build();
}

TEST(PacksplitWorkers, SameMessagesOutputsAndStatusAsTheSerialRun) {
    const struct {
        const char* what;
        bytes archive;
        uint64_t file_size_limit;
        bool png;
    } cases[] = {
        {"assorted", assorted_archive(), 0, false},
        {"assorted, pictures as PNG", assorted_archive(), 0, true},
        {"fatal end in the middle", fatal_in_the_middle_archive(), 0, false},
        {"damaged TOC", damaged_toc_archive(), 0, false},
        // Writes that fail on the size limit, copied and decoded ones alike.
        {"failed writes", assorted_archive(), 150000, false},
        {"failed writes, pictures as PNG", assorted_archive(), 150000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const run_outcome serial = run_with(c.archive, 0, c.file_size_limit, c.png);
        EXPECT_EQ(serial.result.status, -1);
        EXPECT_EQ(serial.result.err.find("usage"), std::string::npos);
        EXPECT_FALSE(serial.files.empty());
        for (unsigned workers : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(workers);
            const run_outcome parallel = run_with(c.archive, workers, c.file_size_limit, c.png);
            EXPECT_EQ(parallel.result.status, serial.result.status);
            EXPECT_EQ(parallel.result.err, serial.result.err);
            EXPECT_EQ(parallel.result.out, serial.result.out);
            EXPECT_EQ(parallel.files.size(), serial.files.size());
            EXPECT_TRUE(parallel.files == serial.files);
        }
    }
}

// Entries written ahead wait for their turn without holding a descriptor: a
// run under a tight limit on open files, with many workers, writes what the
// serial run writes under it.
TEST(PacksplitWorkers, EntriesWrittenAheadHoldNoDescriptorWhileTheyWait) {
    SKIP_UNLESS_POSIX("a limit on open files (ulimit -n)");
#ifndef _WIN32
    archive_builder a;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0)
            a.entry("stored" + n, framed_block(0, 3000, pattern(3000, i)));
        else
            a.entry("packed" + n, compressed(5000, i));
    }
    const bytes archive = a.build();
    int open_now = 0;
    for (const std::string& name : list_directory("/proc/self/fd")) open_now += !name.empty();
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    struct rlimit tight = previous;
    tight.rlim_cur = rlim_t(open_now + 12);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const run_outcome serial = run_with(archive, 0);
    const run_outcome parallel = run_with(archive, 8);
    setrlimit(RLIMIT_NOFILE, &previous);
    EXPECT_EQ(serial.result.status, 0) << serial.result.err;
    EXPECT_EQ(serial.files.size(), 300u);
    EXPECT_EQ(parallel.result.status, serial.result.status);
    EXPECT_EQ(parallel.result.err, serial.result.err);
    EXPECT_TRUE(parallel.files == serial.files);
#endif
}

// What the serial run gives in the cases above, so that their agreement is
// not agreement on something wrong.
TEST(PacksplitWorkers, FatalEndInTheMiddleWritesNothingAfterIt) {
    for (unsigned workers : {0u, 4u}) {
        SCOPED_TRACE(workers);
        const run_outcome o = run_with(fatal_in_the_middle_archive(), workers);
        EXPECT_EQ(o.result.status, -1);
        EXPECT_EQ(o.result.err, "Could not open nodir/out (No such file or directory)\n");
        ASSERT_EQ(o.files.size(), 2u);
        EXPECT_EQ(o.files.at("before"), pattern(1 << 20, 1));
        EXPECT_EQ(o.files.at("before.txt"), text_bytes("ok"));
    }
}

// As a program the fatal end exits without unwinding: the entries that
// workers had written ahead of it must still leave no temporary file.
TEST(PacksplitWorkers, ProgramEndingInTheMiddleLeavesNoTemporaryFile) {
    scoped_temp_dir dir;
    write_file_bytes("in.dat", fatal_in_the_middle_archive());
    for (int attempt = 0; attempt < 3; ++attempt) {
        const run_result r = run_program(tool_path("packsplit"), {"in.dat"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Could not open nodir/out (No such file or directory)\n");
        EXPECT_EQ(list_directory("."), (std::vector<std::string>{"before", "before.txt", "in.dat"}));
    }
}

TEST(PacksplitWorkers, AssortedArchiveGivesEveryMessageInTocOrder) {
    const run_outcome o = run_with(assorted_archive(), 4);
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 10) {
            case 2: expected += "in.dat: entry corrupt" + n + ": corrupt compressed body, skipped\n"; break;
            case 3: expected += "in.dat: entry ../escape" + n + ": unsafe name (absolute or with a \"..\" component), skipped\n"; break;
            case 4: expected += "in.dat: entry past_end" + n + ": lies past the end of the archive, skipped\n"; break;
            case 8: expected += "in.dat: entry short" + n + ": stored body shorter than its decompressed size, skipped\n"; break;
            default: break;
        }
    }
    expected += "in.dat: would replace the run's input, not written\n";
    EXPECT_EQ(o.result.err, expected);
    EXPECT_EQ(o.result.status, -1);
    EXPECT_EQ(o.files.at("big10"), pattern(3 << 20, 10));
    EXPECT_EQ(o.files.at("stored21"), pattern(200000, 21));
    EXPECT_EQ(o.files.at("unity37").size(), 15u);
    EXPECT_EQ(o.files.count("pic35.bmp"), 1u);
    EXPECT_EQ(o.files.count("stored_pic36.bmp"), 1u);
    EXPECT_EQ(o.files.at("last"), pattern(5000, 99));
    EXPECT_EQ(o.files.size(), 4u * 6 + 1);
}

// The copy of stored bodies from the archive: a source that ends early is told
// apart from a target that cannot take the bytes.
TEST(PacksplitWorkers, CopiedBodyFromAShortSourceIsNotCommitted) {
    scoped_temp_dir dir;
    write_file_bytes("src", pattern(1000, 3));
    platform::scoped_file src(platform::open_read("src"));
    {
        output_file out("whole");
        EXPECT_TRUE(out.copy_from(src.fd(), 100, 900));
        EXPECT_EQ(out.commit(), output_status::written);
    }
    const bytes source = pattern(1000, 3);
    EXPECT_EQ(read_file_bytes("whole"), bytes(source.begin() + 100, source.end()));
    {
        output_file out("short");
        EXPECT_FALSE(out.copy_from(src.fd(), 100, 901));
    }
    EXPECT_FALSE(file_exists("short"));
    EXPECT_EQ(list_directory("."), (std::vector<std::string>{"src", "whole"}));
#ifndef _WIN32  // no file-size limit to make the copy's write fail
    {
        scoped_file_size_limit limit(500);
        output_file out("limited");
        EXPECT_TRUE(out.copy_from(src.fd(), 0, 1000));
        run_result r = capture_fatal([&] { EXPECT_EQ(out.commit(), output_status::failed); });
        EXPECT_EQ(r.err, "Could not write limited (File too large)\n");
    }
    EXPECT_FALSE(file_exists("limited"));
#endif
}

}  // namespace
