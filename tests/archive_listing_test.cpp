// packsplit --list: one line per TOC record, for the example archive and
// for damaged ones, with extraction's reasons and status, and nothing
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packsplit/packsplit_run.h"
#include "support/archive_builder.h"
#include "support/qlz_encoder.h"
#include "support/sample_archive.h"
#include "support/test_helpers.h"

namespace {

using names = std::vector<std::string>;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

TEST(ArchiveListing, ListsTheExampleArchive) {
    scoped_temp_dir dir;
    write_file_bytes("in.dat", build_sample_archive());
    for (const char* option : {"-l", "--list"}) {
        run_result r = run_in_process(run_packsplit, {"packsplit", option, "in.dat"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out,
                  "readme.txt\t0\t296\tcompressed\t2551\n"
                  "credits.txt\t296\t60\tstored\t57\n"
                  "level0.unity3d\t356\t64\tUnityRaw\t64\n"
                  "portrait.tex\t420\t99\tcompressed raw picture 8x4\t144\n"
                  "\xE8\x83\x8C\xE6\x99\xAF\xE3\x83\xA1\xE3\x83\xA2.txt\t519\t22\tstored\t13\n");
        EXPECT_EQ(list_directory("."), names{"in.dat"});
    }
    // -o and --png change nothing in a listing; -v adds the summary.
    run_result r = run_in_process(run_packsplit,
                                  {"packsplit", "-v", "--png", "-o", "out", "-l", "in.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "0 files written, 0 entries skipped\n");
    EXPECT_EQ(list_directory("."), names{"in.dat"});
}

TEST(ArchiveListing, DamagedEntriesAreListedWithExtractionsReasonAndStatus) {
    scoped_temp_dir dir;
    const bytes pixels(2 * 3 * 4, 0x41);
    const bytes picture = raw_picture(2, 3, pixels);
    const bytes long_text = text(std::string(3000, 'z') + "end");
    bytes late_damage = qlz_compress_level3(long_text.data(), long_text.size(), true);
    late_damage.resize(late_damage.size() - 3);  // the body ends before its last literals
    archive_builder archive;
    archive.entry("ok.txt", qlz_store(long_text.data(), 10, false))
        .entry("../up.txt", qlz_store(long_text.data(), 10, false))
        .record("past", 1u << 20, 10)
        .entry("empty", {})
        .entry("cut header", {0x02, 20, 0, 0})
        .entry("short body", framed_block(0, 10, text("12345")))
        .entry("too large", framed_block(1, 200, text("x")))
        .entry("bad start", framed_block(1, 20, {0x03, 0, 0, 0x80, 0x10, 0, 0, 0}))
        .entry("tab\tname", qlz_store(picture.data(), picture.size(), true))
        .entry("late", late_damage);
    write_file_bytes("in.dat", archive.build());
    run_result r = run_in_process(run_packsplit, {"packsplit", "--list", "in.dat"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "ok.txt\t0\t13\tstored\t10\n"
              "../up.txt\t13\t13\tdamaged: unsafe name (absolute or with a \"..\" component)\t-\n"
              "past\t1048576\t10\tdamaged: lies past the end of the archive\t-\n"
              "empty\t26\t0\tdamaged: block shorter than its header\t-\n"
              "cut header\t26\t4\tdamaged: block shorter than its header\t-\n"
              "short body\t30\t8\tdamaged: stored body shorter than its decompressed size\t-\n"
              "too large\t38\t4\tdamaged: decompressed size larger than its body can produce\t-\n"
              "bad start\t42\t11\tdamaged: corrupt compressed body\t-\n"
              "tab\\x09name\t53\t49\tstored raw picture 2x3\t40\n"
              "late\t102\t" + std::to_string(late_damage.size()) + "\tcompressed\t3003\n");
    EXPECT_EQ(list_directory("."), names{"in.dat"});

#ifndef _WIN32  // a Windows file name cannot hold the tab of "tab\tname"
    // Extraction skips the same entries and ends with the same status; the
    // damage further into a body is found only there.
    run_result x = run_in_process(run_packsplit, {"packsplit", "-o", "out", "in.dat"});
    EXPECT_EQ(x.status, r.status);
    EXPECT_EQ(list_directory("out"), (names{"ok.txt", "tab\tname.bmp"}));
    EXPECT_NE(x.err.find("in.dat: entry late: corrupt compressed body, skipped\n"),
              std::string::npos);
#endif
}

TEST(ArchiveListing, DamagedTocAndArchiveEndTheListingAsTheyEndExtraction) {
    scoped_temp_dir dir;
    archive_builder archive;
    archive.entry("first", qlz_store(reinterpret_cast<const uint8_t*>("abc"), 3, false))
        .toc_suffix({200, 'x'});  // a record whose name runs past the TOC
    write_file_bytes("in.dat", archive.build());
    run_result r = run_in_process(run_packsplit, {"packsplit", "-l", "in.dat"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "first\t0\t6\tstored\t3\n");
    run_result x = run_in_process(run_packsplit, {"packsplit", "-o", "out", "in.dat"});
    EXPECT_EQ(r.err, x.err);
    EXPECT_NE(r.err.find("in.dat: damaged TOC (the record at TOC offset "), std::string::npos);

    for (const bytes& broken : {bytes{1, 0}, bytes{0, 0, 0, 1}, bytes{4, 0, 0, 0, 1, 2, 3, 4}}) {
        write_file_bytes("bad.dat", broken);
        run_result listed = run_in_process(run_packsplit, {"packsplit", "-l", "bad.dat"});
        run_result extracted = run_in_process(run_packsplit, {"packsplit", "bad.dat"});
        EXPECT_EQ(listed.status, -1);
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed.err, extracted.err);
    }
}

}  // namespace
