// packsplit --list: one line per TOC record, for the example archive and
// for damaged ones, with extraction's reasons and status, and nothing
// written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "packsplit/packsplit_run.h"
#include "support/archive_builder.h"
#include "support/qlz_encoder.h"
#include "support/sample_archive.h"
#include "support/test_helpers.h"

namespace {

using args = std::vector<std::string>;
using names = std::vector<std::string>;

// Copies the characters without a terminating NUL, so text("12345") is a body of exactly 5 bytes.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Puts the program name first and the input last, so a test can append -l to its options and still
// get a valid command line.
args packsplit_args(const args& options, const std::string& input) {
    args all{"packsplit"};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(input);
    return all;
}

// Cuts at every separator and keeps empty fields, so n separators give n + 1 fields: "a\t\tb"
// gives "a", "" and "b". The last field runs to the end of the line and keeps its newline.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Runs both spellings of the option on an intact archive and compares the whole output, which
// fixes the column order, the tabs and the line ends.
TEST(ArchiveListing, ListsTheExampleArchive) {
    scoped_temp_dir dir;
    write_file_bytes("in.dat", build_sample_archive());
    for (const char* option : {"-l", "--list"}) {
        run_result r = run_in_process(run_packsplit, {"packsplit", option, "in.dat"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The columns are name, offset, stored size, kind and unpacked size. Each offset is the
        // previous offset plus the previous size: 296 + 60 = 356, 356 + 64 = 420, 420 + 99 = 519.
        // The picture's 144 bytes are a 16-byte header and 8 x 4 pixels of 4 bytes.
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
    // The summary goes to standard error, apart from the listing's lines, and counts no files
    // although an output directory was named.
    EXPECT_EQ(r.err, "0 files written, 0 entries skipped\n");
    EXPECT_EQ(list_directory("."), names{"in.dat"});
}

// Mixes sound and damaged entries in one archive, which also shows that a damaged entry does not
// end the listing: the entries after it still get their lines, and the status becomes -1.
TEST(ArchiveListing, DamagedEntriesAreListedWithExtractionsReasonAndStatus) {
    scoped_temp_dir dir;
    // 2 x 3 pixels of 4 bytes make 24 bytes, 40 with the picture's header and 49 once stored
    // behind a 9-byte block header.
    const bytes pixels(2 * 3 * 4, 0x41);
    const bytes picture = raw_picture(2, 3, pixels);
    const bytes long_text = text(std::string(3000, 'z') + "end");
    bytes late_damage = qlz_compress_level3(long_text.data(), long_text.size(), true);
    late_damage.resize(late_damage.size() - 3);  // the body ends before its last literals
    archive_builder archive;
    // Entries lay their data one after another, while record only names a range: "past" claims 10
    // bytes at 1 << 20 and adds no data, so the entry after it still starts at 26. "too large"
    // claims 200 bytes from a body of 1.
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
    // The short block header is 3 bytes, which gives the sizes 3 + 10 = 13, 3 + 5 = 8, 3 + 1 = 4
    // and 3 + 8 = 11. A damaged entry has "-" in place of its unpacked size. The tab in a name is
    // printed as \x09, so it cannot pass for a column break. "late" is listed with its full 3000 +
    // 3 bytes.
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
    // Two of the ten entries become files. The picture gains .bmp, and "late" leaves no file
    // behind although its damage lies near the end of its body.
    EXPECT_EQ(list_directory("out"), (names{"ok.txt", "tab\tname.bmp"}));
    EXPECT_NE(x.err.find("in.dat: entry late: corrupt compressed body, skipped\n"),
              std::string::npos);
#endif
}

// Entries whose content unpacks, but whose file extraction would not write
// for their name or for what stands at it: the listing says so with
// extraction's reason and ends with its status, and writes nothing itself.
TEST(ArchiveListing, EntriesExtractionWouldNotWriteAreDamagedWithItsReasonAndStatus) {
    const bytes letters = text("txt");
    // All three contents unpack, so a refusal has to come from the name, the place or the output
    // format. plain holds 3 bytes, picture 16 + 4 = 20, and no_pixels just its 16-byte header.
    const struct content {
        bytes stored;
        std::string decoded;  // the listing's last column when not damaged
    } plain{qlz_store(letters.data(), letters.size(), false), "3"},
        picture{framed_block(0, 20, raw_picture(1, 1, {1, 2, 3, 4})), "20"},
        no_pixels{framed_block(0, 16, raw_picture(0, 3, {})), "16"};
    const std::string unsafe = "unsafe name (absolute or with a \"..\" component)";
    const std::string no_such = "No such file or directory";
    // Windows finds no path that passes through a file.
    const std::string through_a_file = posix_system ? "Not a directory" : no_such;
    // message decides the other expectations: when it is empty, the last column is the decoded
    // size and both runs return 0; otherwise the column is "-" and both return -1. A picture's
    // file name gains an extension, so the picture named in.dat does not meet the input. The name
    // with a NUL is built with its length, 3, because a plain literal would end at the x. entry is
    // a reference, so the contents above must outlive the table.
    const struct {
        std::string name;
        const content& entry;
        args options;
        std::string holds;    // the listing's fourth column
        std::string message;  // what extraction says; "" when it writes the file
    } cases[] = {
        {"in.dat", plain, {}, "damaged: would replace the run's input",
         "in.dat: would replace the run's input, not written\n"},
        {"in.dat", plain, {"-o", "."}, "damaged: would replace the run's input",
         "./in.dat: would replace the run's input, not written\n"},
        {"in.dat", plain, {"-o", "out"}, "stored", ""},
        {"in.dat", picture, {}, "stored raw picture 1x1", ""},  // in.dat.bmp
        {"", plain, {}, "damaged: " + no_such, "Could not open  (" + no_such + ")\n"},
        {"", plain, {"-o", "out"}, "damaged: Is a directory", "Could not open out/ (Is a directory)\n"},
        {"", picture, {}, "stored raw picture 1x1", ""},  // .bmp
        {".", plain, {}, "damaged: Is a directory", "Could not open . (Is a directory)\n"},
        {".", plain, {"-o", "have"}, "damaged: Is a directory",
         "Could not open have/. (Is a directory)\n"},
        // Below a directory extraction makes, "." is that directory too.
        {"./.", plain, {"-o", "out"}, "damaged: Is a directory",
         "Could not open out/./. (Is a directory)\n"},
        {".", picture, {"-o", "out"}, "stored raw picture 1x1", ""},  // out/..bmp
        {"./x", plain, {"-o", "out"}, "stored", ""},
        {"sub/", plain, {}, "damaged: Is a directory", "Could not open sub/ (Is a directory)\n"},
        {"have/sub", plain, {}, "damaged: Is a directory",
         "Could not open have/sub (Is a directory)\n"},
        {"sub/x", plain, {}, "damaged: " + no_such, "Could not open sub/x (" + no_such + ")\n"},
        {"sub/x", picture, {"-o", "out"}, "damaged: " + no_such,
         "Could not open out/sub/x.bmp (" + no_such + ")\n"},
        {"sub/x", plain, {"-o", "have"}, "stored", ""},
        {"sub\\x", plain, {"-o", "have"}, "stored", ""},
        {"plain.txt/x", plain, {}, "damaged: " + through_a_file,
         "Could not open plain.txt/x (" + through_a_file + ")\n"},
        // A file its owner made read-only is not replaced, not even by root.
        {"locked.txt", plain, {}, "damaged: Permission denied",
         "Could not open locked.txt (Permission denied)\n"},
        {"locked.txt", plain, {"-o", "out"}, "stored", ""},
        {std::string("x\0y", 3), plain, {}, "damaged: " + unsafe,
         "in.dat: entry x\\x00y: " + unsafe + ", skipped\n"},
        {"empty", no_pixels, {}, "stored raw picture 0x3", ""},
        {"empty", no_pixels, {"--png"}, "damaged: a 0x3 picture of 4-byte pixels has no PNG form",
         "empty.png: a 0x3 picture of 4-byte pixels has no PNG form, not written\n"},
    };
    for (const auto& c : cases) {
        // PrintToString keeps the empty name and the one holding a NUL readable in a failure
        // message.
        SCOPED_TRACE(::testing::PrintToString(c.name) + " " + ::testing::PrintToString(c.options));
        // Every row starts in a fresh directory, because files and directories made by one row's
        // extraction would change what the next row finds.
        scoped_temp_dir dir;
        ASSERT_TRUE(make_directory("have"));
        ASSERT_TRUE(make_directory("have/sub"));
        write_file_text("plain.txt", "mine");
        write_file_text("locked.txt", "mine");
        ASSERT_EQ(chmod("locked.txt", 0444), 0);
        archive_builder archive;
        archive.entry(c.name, c.entry.stored);
        write_file_bytes("in.dat", archive.build());
        // Taken once the whole set-up is in place, so a later difference comes from the listing.
        const names before = list_directory(".");

        args listing_options = c.options;
        listing_options.push_back("-l");
        // The listing must run before the extraction: it has to judge the directory as extraction
        // will find it, and extraction may change it.
        run_result listed = run_in_process(run_packsplit, packsplit_args(listing_options, "in.dat"));
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(list_directory("."), before) << "the listing writes nothing";
        // Some rows name "have" as their output directory, so its contents are checked too.
        EXPECT_EQ(list_directory("have"), names{"sub"});
        const std::vector<std::string> columns = split(listed.out, '\t');
        // The columns are indexed below, so a wrong count has to stop the test here.
        ASSERT_EQ(columns.size(), 5u) << listed.out;
        EXPECT_EQ(columns[3], c.holds);
        // split leaves the line's newline on the last column, hence the "\n" added to the expected
        // text.
        EXPECT_EQ(columns[4], (c.message.empty() ? c.entry.decoded : "-") + "\n");

        // The same options without -l check the listing's forecast against what extraction really
        // does.
        run_result extracted = run_in_process(run_packsplit, packsplit_args(c.options, "in.dat"));
        EXPECT_EQ(extracted.err, c.message);
        EXPECT_EQ(extracted.status, c.message.empty() ? 0 : -1);
        EXPECT_EQ(listed.status, extracted.status);
        ASSERT_EQ(chmod("locked.txt", 0644), 0);  // Windows removes no read-only file
    }
}

// Tries output directories that cannot be created. Even a listing, which writes no files, must
// fail on them with extraction's message and before it prints a line for the sound entry.
TEST(ArchiveListing, OutputDirThatCannotBeMadeEndsTheListingAsItEndsExtraction) {
    scoped_temp_dir dir;
    write_file_text("plain.txt", "mine");
    const bytes letters = text("txt");
    archive_builder archive;
    archive.entry("a.txt", qlz_store(letters.data(), letters.size(), false));
    write_file_bytes("in.dat", archive.build());
    struct dir_case {
        std::string dir, reason;
    };
    // A regular file stands where a directory is needed, once as the last component and once
    // further up the path.
    std::vector<dir_case> cases{{"plain.txt", "Not a directory"},
                                {"plain.txt/sub/deeper", "Not a directory"}};
#ifndef _WIN32
    // The link's target does not exist, so the name is taken but leads nowhere, and the expected
    // reason changes to a missing file.
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    cases.push_back({"dangling", "No such file or directory"});
    cases.push_back({"dangling/sub", "No such file or directory"});
#endif
    // One snapshot serves every case, because neither run may leave anything behind, not even part
    // of the deeper path.
    const names before = list_directory(".");
    for (const dir_case& c : cases) {
        SCOPED_TRACE(c.dir);
        run_result listed = run_in_process(run_packsplit, {"packsplit", "-l", "-o", c.dir, "in.dat"});
        run_result extracted = run_in_process(run_packsplit, {"packsplit", "-o", c.dir, "in.dat"});
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed.err, "Could not open " + c.dir + " (" + c.reason + ")\n");
        EXPECT_EQ(listed.status, -1);
        EXPECT_EQ(extracted.err, listed.err);
        EXPECT_EQ(extracted.status, -1);
        EXPECT_EQ(list_directory("."), before);
    }
}

#ifndef _WIN32
// The listing's lines, its only output, must not be lost without a word:
// a short listing fails at the last flush, a long one while it is printed.
TEST(ArchiveListing, ListingThatStandardOutputCannotTakeEndsWithStatusMinusOne) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    scoped_temp_dir dir;
    const bytes letters = text("txt");
    archive_builder many;
    // 2000 lines of up to 31 bytes make about 60 KB, enough to be flushed while the listing is
    // still printing; the sample's five lines can wait for the last flush.
    for (int i = 0; i < 2000; ++i)
        many.entry("entry" + std::to_string(i) + ".txt", qlz_store(letters.data(), letters.size(), false));
    write_file_bytes("many.dat", many.build());
    write_file_bytes("sample.dat", build_sample_archive());
    for (const char* archive_name : {"sample.dat", "many.dat"}) {
        SCOPED_TRACE(archive_name);
        // /dev/null is the control: the same command must succeed when its output is accepted, so
        // the failure comes from the full device alone.
        for (const char* sink : {"/dev/full", "/dev/null"}) {
            // A shell does the redirection. The arguments after the command string become $0 and
            // $1, so the tool's path and the archive's name need no quoting inside it.
            run_result r = run_program(
                "sh", {"-c", std::string("exec \"$0\" -l \"$1\" > ") + sink, tool_path("packsplit"),
                       archive_name});
            const bool lost = std::string(sink) == "/dev/full";
            // A parent process sees only the low 8 bits of an exit status, so -1 arrives as 255.
            EXPECT_EQ(r.status, lost ? 255 : 0) << sink;
            EXPECT_EQ(r.err, lost ? "Could not write standard output (No space left on device)\n" : "")
                << sink;
        }
    }
    EXPECT_EQ(list_directory("."), (names{"many.dat", "sample.dat"}));
}
#endif

// Covers damage to the archive's structure rather than to one entry: first a TOC that breaks off
// after a good record, then files too broken to list anything.
TEST(ArchiveListing, DamagedTocAndArchiveEndTheListingAsTheyEndExtraction) {
    scoped_temp_dir dir;
    archive_builder archive;
    archive.entry("first", qlz_store(reinterpret_cast<const uint8_t*>("abc"), 3, false))
        .toc_suffix({200, 'x'});  // a record whose name runs past the TOC
    write_file_bytes("in.dat", archive.build());
    run_result r = run_in_process(run_packsplit, {"packsplit", "-l", "in.dat"});
    EXPECT_EQ(r.status, -1);
    // The good record is still listed before the damage ends the run: 3 header bytes and "abc"
    // make 6 stored bytes.
    EXPECT_EQ(r.out, "first\t0\t6\tstored\t3\n");
    run_result x = run_in_process(run_packsplit, {"packsplit", "-o", "out", "in.dat"});
    // The full message is compared with extraction's, and the check below fixes only its
    // beginning, so the test does not depend on the exact TOC offset.
    EXPECT_EQ(r.err, x.err);
    EXPECT_NE(r.err.find("in.dat: damaged TOC (the record at TOC offset "), std::string::npos);

    // These files of 2, 4 and 8 bytes must yield no lines at all, and the same message from both
    // modes.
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
