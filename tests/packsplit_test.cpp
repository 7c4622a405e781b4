// The packsplit run end to end, on archives built by the tests in scratch
// directories.
#include "packsplit/packsplit_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "support/archive_builder.h"
#include "support/bmp_test_files.h"
#include "support/qlz_encoder.h"
#include "support/test_helpers.h"

namespace {

using names = std::vector<std::string>;

// Takes the bytes as they are, with no terminator added, so text_bytes("hi") is two bytes.
bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Writes the archive into the current directory and runs packsplit on it there, so a
// scoped_temp_dir must be alive in the caller. Messages then name the archive "in.dat". Tests that
// need another archive name, or that must put the archive in place under different conditions,
// call run_in_process themselves.
run_result extract(const bytes& archive) {
    write_file_bytes("in.dat", archive);
    return run_in_process(run_packsplit, {"packsplit", "in.dat"});
}

// The files the run wrote, beside the archive.
names outputs() {
    // Everything but the archive counts, directories made by the test included, so a test that
    // creates "sub" has to expect it in the list. Names come back in the order list_directory
    // gives them, and callers compare against that order.
    names all = list_directory(".");
    names out;
    for (const auto& n : all)
        if (n != "in.dat") out.push_back(n);
    return out;
}

// A 32-bit BMP without colour table whose pixel bytes are file_pixels.
void expect_bmp(const std::string& path, uint32_t width, uint32_t height,
                const bytes& file_pixels) {
    SCOPED_TRACE(path);
    // The ASSERT lines leave only this helper, not the test that called it. The size check has to
    // precede the last line, because begin() + 54 would be out of range on a shorter file. 54 is
    // the 14-byte file header plus the 40-byte info header; at 32 bits per pixel the rows need no
    // padding, so the pixel bytes follow back to back.
    const bmp_file_view b = view_bmp_file(path);
    ASSERT_TRUE(b.valid);
    ASSERT_EQ(b.file.size(), 54 + file_pixels.size());
    EXPECT_EQ(b.file_size_field, b.file.size());
    EXPECT_EQ(b.pixel_offset, 54u);
    EXPECT_EQ(b.width, width);
    EXPECT_EQ(b.height, height);
    EXPECT_EQ(b.bits, 32u);
    EXPECT_EQ(bytes(b.file.begin() + 54, b.file.end()), file_pixels);
}

// A linear congruential generator in wrapping 32-bit arithmetic, so the same n and seed give the
// same bytes on any platform. The values run from 0 to 6. Expected contents can therefore be made
// again from the seed.
bytes pattern(size_t n, uint32_t seed) {
    bytes b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = uint8_t((x >> 16) % 7);  // few symbols, so that it compresses
    }
    return b;
}

// --- Arguments and whole-run failures ---------------------------------------

TEST(PacksplitRun, WrongArgumentCountPrintsBannerAndUsage) {
    scoped_temp_dir dir;
    const std::string expected =
        "packsplit v1.0, coded by velkorn\n\nusage: packsplit <input.dat>\n";
    // One argument too few and one too many. Both get the same text on the error stream, and
    // nothing goes to standard output.
    for (const names& args : {names{"packsplit"}, names{"packsplit", "a.dat", "b.dat"}}) {
        run_result r = run_in_process(run_packsplit, args);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
    }
}

// The archive's leading field alone: a size of 100 gives the bytes 64 00 00 00 in hex. Used by
// itself it makes an archive whose announced TOC is absent.
bytes toc_size_only(uint32_t toc_size) {
    bytes b;
    append_u32le(b, toc_size);
    return b;
}

// The size field counts the TOC bytes only, not its own four. No data area follows, so a caller
// that needs one appends it.
bytes with_toc(const bytes& toc) {
    bytes b = toc_size_only(uint32_t(toc.size()));
    b.insert(b.end(), toc.begin(), toc.end());
    return b;
}

TEST(PacksplitRun, FatalArchiveProblemsEndTheRunWithOneLine) {
    // The variants below each differ from a good archive in one respect. The wrong marker has one
    // flipped bit and its full length, the truncated TOC announces 100 bytes but has 99, and the
    // short marker lacks just its last byte.
    const bytes marker = toc_marker_bytes();
    bytes wrong_marker = marker;
    wrong_marker[20] ^= 0x20;
    bytes truncated_toc = toc_size_only(100);
    truncated_toc.resize(4 + 99);
    bytes short_marker(marker.begin(), marker.begin() + 35);

    // The rows also pin the order of the checks. The two oversized archives hold nothing after the
    // size field, yet they are reported as unsupported and not as truncated, so the size limit is
    // tested first. 16777216 is the smallest refused size (LargestTocSizeIsAccepted covers the one
    // below), and 0x80000000 would be negative if read as a signed number. A TOC of size 0 passes
    // both checks and fails only at the marker search.
    const struct {
        const char* what;
        bytes archive;
        std::string err;
    } cases[] = {
        {"empty file", {}, "in.dat: truncated archive (shorter than its 4-byte TOC size)\n"},
        {"three bytes", {1, 0, 0}, "in.dat: truncated archive (shorter than its 4-byte TOC size)\n"},
        {"toc_size 16777216", toc_size_only(16777216), "in.dat: not a supported archive type\n"},
        {"toc_size top bit", toc_size_only(0x80000000u), "in.dat: not a supported archive type\n"},
        {"TOC past the end", truncated_toc,
         "in.dat: truncated archive (its TOC of 100 bytes runs past the end of the file)\n"},
        {"toc_size 0", toc_size_only(0), "in.dat: couldn't find TOC\n"},
        {"toc_size 35", with_toc(short_marker), "in.dat: couldn't find TOC\n"},
        {"marker with a wrong byte", with_toc(wrong_marker), "in.dat: couldn't find TOC\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case, so that a file left by one cannot show up in the
        // outputs of the next.
        scoped_temp_dir dir;
        run_result r = extract(c.archive);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(outputs(), names{});
    }
}

// Both failures come before any archive byte is used, and a directory gets the same "Could not
// open" form as a missing file. The expected reasons are the system's own error texts.
TEST(PacksplitRun, ArchiveThatCannotBeOpened) {
    scoped_temp_dir dir;
    make_directory("folder.dat");
    run_result missing = run_in_process(run_packsplit, {"packsplit", "missing.dat"});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.err, "Could not open missing.dat (No such file or directory)\n");
    run_result folder = run_in_process(run_packsplit, {"packsplit", "folder.dat"});
    EXPECT_EQ(folder.status, -1);
    EXPECT_EQ(folder.err, "Could not open folder.dat (Is a directory)\n");
}

TEST(PacksplitRun, RecordRunningPastTheTocEndsTheRunAfterEarlierEntries) {
    // The first record "first.txt" takes 40 TOC bytes from offset 50.
    bytes start_and_length;
    // A record holds a length byte, the name, an 8-byte start, a 4-byte byte_length and 18 bytes
    // that are skipped: 1 + 9 + 8 + 4 + 18 = 40 for "first.txt". The two slices stop after the
    // start (8 bytes) and one byte before the end of byte_length (11 of 12).
    append_u64le(start_and_length, 0);
    append_u32le(start_and_length, 3);
    bytes only_start(start_and_length.begin(), start_and_length.begin() + 8);
    bytes partial_length(start_and_length.begin(), start_and_length.begin() + 11);

    // Each suffix breaks off in a later field than the one before or further into it. "name cut"
    // promises 5 name bytes and has 2; "start cut" has 4 of the 8 start bytes.
    const struct {
        const char* what;
        bytes suffix;
    } cases[] = {
        {"only the length byte", {5}},
        {"name cut", {5, 'a', 'b'}},
        {"start cut", bytes{1, 'a', 0, 0, 0, 0}},
        {"byte_length missing", [&] { bytes b{1, 'a'}; b.insert(b.end(), only_start.begin(), only_start.end()); return b; }()},
        {"byte_length cut", [&] { bytes b{1, 'a'}; b.insert(b.end(), partial_length.begin(), partial_length.end()); return b; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        archive_builder a;
        // toc_suffix adds raw bytes behind the good record, so the broken one begins at TOC offset
        // 50 + 40 = 90.
        a.entry("first.txt", framed_block(0, 3, text_bytes("one"))).toc_suffix(c.suffix);
        run_result r = extract(a.build());
        EXPECT_EQ(r.status, -1);
        // The offset is where the broken record begins, not where the bytes ran out, so it is 90
        // in all five cases.
        EXPECT_EQ(r.err, "in.dat: damaged TOC (the record at TOC offset 90 runs past its end)\n");
        // Records are handled as they are read: the entry before the damage is already on disk
        // when the run ends.
        EXPECT_EQ(outputs(), names{"first.txt"});
        EXPECT_EQ(read_file_text("first.txt"), "one");
    }
}

TEST(PacksplitRun, RecordWhoseSkippedBytesLiePastTheTocIsRead) {
    scoped_temp_dir dir;
    archive_builder a;
    a.entry("a.txt", framed_block(0, 2, text_bytes("hi")));
    // The last 18 bytes of a record are never needed, so a final record without them is still
    // complete. The archive is put together by hand because the size field must match the
    // shortened TOC. Starts count from the end of the TOC, so start 0 still finds the block after
    // the cut.
    bytes toc = a.toc();
    toc.resize(toc.size() - 18);
    bytes archive = with_toc(toc);
    archive.insert(archive.end(), a.data_area().begin(), a.data_area().end());
    run_result r = extract(archive);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file_text("a.txt"), "hi");
}

TEST(PacksplitRun, OutputThatCannotBeCreatedEndsTheRunAfterEarlierOutputs) {
    // Failing to create an output is fatal, unlike a failed write (see
    // FailedWriteIsReportedAndTheRunGoesOn). The picture case shows that ".bmp" is added before
    // the file is opened, since the message carries the final name. Its content is a bare 16-byte
    // picture header with no pixels.
    const struct {
        const char* what;
        bytes content;
        std::string err;
    } cases[] = {
        {"plain", framed_block(0, 1, text_bytes("x")),
         "Could not open nodir/out (No such file or directory)\n"},
        {"picture", framed_block(0, 16, raw_picture(0, 0, {})),
         "Could not open nodir/out.bmp (No such file or directory)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        archive_builder a;
        a.entry("before.txt", framed_block(0, 2, text_bytes("ok")))
            .entry("nodir/out", c.content)
            .entry("after.txt", framed_block(0, 2, text_bytes("no")));
        run_result r = extract(a.build());
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, c.err);
        // after.txt is absent because the run stopped at nodir/out, while before.txt stays.
        EXPECT_EQ(outputs(), names{"before.txt"});
    }
}

TEST(PacksplitRun, FailedWriteIsReportedAndTheRunGoesOn) {
    SKIP_UNLESS_POSIX("file-size limit (ulimit -f) to make a write fail");
    scoped_temp_dir dir;
    // Old files under both output names show whether a failed write harms what was there before.
    write_file_text("full.txt", "old content");
    write_file_text("full.bmp", "old picture");
    archive_builder a;
    // Flag 2 selects the long block header, needed here because these sizes do not fit the single
    // size byte of the short one. The picture is 25 * 10 * 4 = 1000 pixel bytes behind its 16-byte
    // header, which makes a BMP of 1054 bytes.
    a.entry("full.txt", framed_block(2, 1000, bytes(1000, 'x')))
        .entry("full", framed_block(2, 16 + 4 * 250, raw_picture(25, 10, bytes(1000, 7))))
        .entry("after.txt", framed_block(0, 4, text_bytes("kept")));
    // The archive itself is over 2000 bytes, so it must be written before the 512-byte limit
    // applies. That is why extract() is not used here.
    write_file_bytes("in.dat", a.build());
    run_result r;
    {
        // Room for the small entry (and the captured messages), not for the
        // 1000-byte ones.
        scoped_file_size_limit limit(512);
        r = run_in_process(run_packsplit, {"packsplit", "in.dat"});
    }
    // The status remembers the failures although a later entry succeeded.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err,
              "Could not write full.txt (File too large)\n"
              "Could not write full.bmp (File too large)\n");
    EXPECT_EQ(read_file_text("full.txt"), "old content");
    EXPECT_EQ(read_file_text("full.bmp"), "old picture");
    EXPECT_EQ(read_file_text("after.txt"), "kept");
    // Nothing partial is left beside them.
    EXPECT_EQ(outputs(), (names{"after.txt", "full.bmp", "full.txt"}));
}

// --- Finding the records ----------------------------------------------------

TEST(PacksplitRun, MarkerTooNearTheEndListsNoEntry) {
    // Records start 14 bytes after the marker: 36 + 14 = 50. With a tail of 0 or 13 that position
    // lies past the TOC, and with 14 it is exactly its end. All three mean an empty list, which is
    // a success and not a damaged TOC.
    for (size_t tail : {0, 13, 14}) {
        SCOPED_TRACE(tail);
        scoped_temp_dir dir;
        bytes toc = toc_marker_bytes();
        toc.insert(toc.end(), tail, 0x01);  // a record here would say "1 byte name"
        run_result r = extract(with_toc(toc));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(outputs(), names{});
    }
}

TEST(PacksplitRun, RecordsFollowTheMarkerNearestTheEnd) {
    scoped_temp_dir dir;
    archive_builder decoy;
    // The decoy is a full TOC of its own, placed in front of the real one. A search that stopped
    // at the first marker would start reading at decoy.txt.
    decoy.record("decoy.txt", 0, 4);
    archive_builder a;
    a.toc_prefix(decoy.toc()).entry("real.txt", framed_block(0, 4, text_bytes("real")));
    run_result r = extract(a.build());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(outputs(), names{"real.txt"});
}

TEST(PacksplitRun, LargestTocSizeIsAccepted) {
    scoped_temp_dir dir;
    archive_builder a;
    a.entry("last.txt", framed_block(0, 4, text_bytes("last")));
    // Measured before the prefix is added, since the prefix is part of the TOC: prefix and
    // unpadded part then add up to exactly 16777215, one below the refused size. The ASSERT below
    // confirms the sum in the finished archive.
    size_t unpadded = a.toc().size();
    a.toc_prefix(bytes(16777215 - unpadded, 0));
    bytes archive = a.build();
    ASSERT_EQ(load_u32le(archive.data()), 16777215u);
    run_result r = extract(archive);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file_text("last.txt"), "last");
}

// --- Contents ---------------------------------------------------------------

TEST(PacksplitRun, ContentsThatAreNotPicturesAreWrittenByteForByte) {
    // An entry that begins with "UnityRaw" has no block header, so the stored bytes are also the
    // expected output. The tail adds a zero byte and 0xFF to show that it is not handled as text.
    bytes unity = text_bytes("UnityRaw");
    unity.insert(unity.end(), {0, 0, 0, 3, 1, 2, 0xFF});
    // A picture must be exactly 16 + width * height * 4 bytes long. This one is 0 by 0 with one
    // byte too many, 17 instead of 16; the next is 2 by 1 and has 7 of its 8 pixel bytes.
    bytes seventeen = raw_picture(0, 0, {0x42});
    bytes one_short = raw_picture(2, 1, bytes(7, 0x11));
    // width * height * 4 is 2^32 and 2^64: equal to 0 only with wrap-around.
    bytes wraps_32 = raw_picture(0x40000000, 1, {});
    bytes wraps_64 = raw_picture(0x80000000u, 0x80000000u, {});

    // For stored blocks the size in the header decides: 5 takes "hello" and drops the rest of the
    // body. 0xFC leaves the two lowest flag bits clear, so it still means a short header and a
    // stored body. A size of 0 must give an empty file, not a missing one.
    const struct {
        const char* name;
        bytes stored;
        bytes content;
    } cases[] = {
        {"unity.unity3d", unity, unity},
        {"short_header", framed_block(0, 5, text_bytes("hello, and ignored")), text_bytes("hello")},
        {"long_header", framed_block(2, 5, text_bytes("hello!!")), text_bytes("hello")},
        {"other_flag_bits", framed_block(0xFC, 3, text_bytes("abc")), text_bytes("abc")},
        {"empty", framed_block(0, 0, {}), {}},
        {"seventeen", framed_block(0, 17, seventeen), seventeen},
        {"picture_one_byte_short", framed_block(2, uint32_t(one_short.size()), one_short), one_short},
        {"wraps_32", framed_block(0, 16, wraps_32), wraps_32},
        {"wraps_64", framed_block(0, 16, wraps_64), wraps_64},
    };
    scoped_temp_dir dir;
    archive_builder a;
    for (const auto& c : cases) a.entry(c.name, c.stored);
    run_result r = extract(a.build());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file_exists(c.name));
        EXPECT_EQ(read_file_bytes(c.name), c.content);
    }
    // The count catches additional files, such as a .bmp made from one of the near-pictures.
    EXPECT_EQ(outputs().size(), std::size(cases));
}

TEST(PacksplitRun, RawPictureBecomesBmpWithBlueFirstAndFirstRowAtTheBottom) {
    // Two rows of two RGBA pixels.
    const bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Red and blue change places and alpha stays, so 1 2 3 4 becomes 3 2 1 4. The row order is
    // untouched: a BMP with positive height stores its bottom row first, so the picture's first
    // row ends up at the bottom.
    const bytes bgra_first_row_first = {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16};
    bytes picture = raw_picture(2, 2, rgba);
    scoped_temp_dir dir;
    archive_builder a;
    // The suffix is appended and does not replace an extension, hence short.tex.bmp. A picture
    // with a zero side has no pixel bytes, matches the size rule with 16 bytes, and becomes a BMP
    // of headers alone that keeps the other side's value.
    a.entry("short.tex", framed_block(0, uint32_t(picture.size()), picture))
        .entry("long", framed_block(2, uint32_t(picture.size()), picture))
        .entry("zero_width", framed_block(0, 16, raw_picture(0, 3, {})))
        .entry("zero_height", framed_block(0, 16, raw_picture(5, 0, {})));
    run_result r = extract(a.build());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(outputs(), (names{"long.bmp", "short.tex.bmp", "zero_height.bmp", "zero_width.bmp"}));
    expect_bmp("short.tex.bmp", 2, 2, bgra_first_row_first);
    expect_bmp("long.bmp", 2, 2, bgra_first_row_first);
    expect_bmp("zero_width.bmp", 0, 3, {});
    expect_bmp("zero_height.bmp", 5, 0, {});
}

TEST(PacksplitRun, CompressedEntriesAreDecoded) {
    bytes small = pattern(200, 1);
    bytes large = pattern(300000, 2);
    bytes pixels = pattern(3 * 2 * 4, 3);
    bytes picture = raw_picture(3, 2, pixels);
    bytes file_pixels = pixels;
    // The expected BMP bytes: red and blue swapped in each 4-byte pixel. The picture is compressed
    // whole, header included, so it can be recognised only after decoding.
    for (size_t i = 0; i < file_pixels.size(); i += 4) std::swap(file_pixels[i], file_pixels[i + 2]);

    scoped_temp_dir dir;
    archive_builder a;
    a.entry("small", qlz_compress_level3(small.data(), small.size(), false))
        .entry("large", qlz_compress_level3(large.data(), large.size(), true))
        .entry("picture", qlz_compress_level3(picture.data(), picture.size(), true));
    run_result r = extract(a.build());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file_bytes("small"), small);
    EXPECT_EQ(read_file_bytes("large"), large);
    expect_bmp("picture.bmp", 3, 2, file_pixels);
}

TEST(PacksplitRun, ExistingOutputIsReplaced) {
    scoped_temp_dir dir;
    // The old file is longer than the new content, so bytes left over from it would show.
    write_file_text("out.txt", std::string(100, 'o'));
    archive_builder a;
    a.entry("out.txt", framed_block(0, 3, text_bytes("new")));
    run_result r = extract(a.build());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file_text("out.txt"), "new");
}

// --- Names ------------------------------------------------------------------

TEST(PacksplitRun, NamesGoThroughShiftJisToUtf8FileNames) {
    // Names are converted to CP932 and back. Each character that CP932 lacks gives one "+", so the
    // emoji and the euro sign give "++". In the ill-formed name the byte FF gives one and the cut
    // sequence E3 81 gives one, not two. A backslash separates directories only where it is a
    // character of its own.
    const struct {
        std::string entry;
        std::string file;  // the path as the file system shows it (UTF-8)
    } cases[] = {
        {"\xE7\xAB\x8B\xE3\x81\xA1\xE7\xB5\xB5.txt", "\xE7\xAB\x8B\xE3\x81\xA1\xE7\xB5\xB5.txt"},
        // Their CP932 second byte is 0x5C (ソ 0x83 0x5C, 表 0x95 0x5C), which is
        // not a separator there.
        {"\xE3\x82\xBD.txt", "\xE3\x82\xBD.txt"},
        {"\xE8\xA1\xA8\xE7\xA4\xBA.txt", "\xE8\xA1\xA8\xE7\xA4\xBA.txt"},
        // Half-width katakana: single CP932 bytes.
        {"\xEF\xBD\xB1\xEF\xBE\x9D.txt", "\xEF\xBD\xB1\xEF\xBE\x9D.txt"},
        // Characters CP932 lacks, and ill-formed UTF-8, become "+".
        {"smile\xF0\x9F\x98\x80\xE2\x82\xAC.txt", "smile++.txt"},
        {"bad\xFF\xE3\x81utf8", "bad++utf8"},
        {"sub\\inner.txt", "sub/inner.txt"},
        {"sub\\\xE8\xA1\xA8.txt", "sub/\xE8\xA1\xA8.txt"},
    };
    scoped_temp_dir dir;
    // packsplit does not create directories; without this the "sub" entries would end the run as
    // nodir/out does above.
    make_directory("sub");
    archive_builder a;
    for (const auto& c : cases) a.entry(c.entry, framed_block(0, 1, text_bytes("!")));
    run_result r = extract(a.build());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const auto& c : cases) EXPECT_EQ(read_file_text(c.file), "!") << c.file;
    EXPECT_EQ(list_directory("sub"), (names{"inner.txt", "\xE8\xA1\xA8.txt"}));
}

TEST(PacksplitRun, UnsafeNamesAreRefusedAndTheRunGoesOn) {
    scoped_temp_dir dir;
    make_directory("sub");
    // An absolute path that points into the scratch directory, so a file written through it would
    // turn up in outputs().
    const std::string absolute = dir.path() + "/absolute_escape";
    // The shown name is the one after conversion, which is why the yen sign appears as a
    // backslash, while separators are not rewritten. The names with a zero byte need an explicit
    // length (8 + 1 + 4 = 13), because a plain literal would end at that byte.
    const struct {
        std::string entry;
        std::string shown;
    } cases[] = {
        {"../packsplit_escape_1", "../packsplit_escape_1"},
        {"sub/../../packsplit_escape_2", "sub/../../packsplit_escape_2"},
        {"..\\packsplit_escape_3", "..\\packsplit_escape_3"},
        // YEN SIGN turns into the backslash byte.
        {"..\xC2\xA5packsplit_escape_4", "..\\packsplit_escape_4"},
        {absolute, absolute},
        {"\\absolute_escape", "\\absolute_escape"},
        {"C:absolute_escape", "C:absolute_escape"},
        // Cut at its zero byte the name would be another entry's, kept.txt.
        {std::string("kept.txt\0tail", 13), "kept.txt\\x00tail"},
        {std::string("\0", 1), "\\x00"},
    };
    archive_builder a;
    for (const auto& c : cases) a.entry(c.entry, framed_block(0, 1, text_bytes("!")));
    a.entry("kept.txt", framed_block(0, 4, text_bytes("kept")));
    run_result r = extract(a.build());
    EXPECT_EQ(r.status, -1);
    std::string expected;
    // One line for each refused entry, in TOC order. The refusals do not stop the run but they do
    // set its status to -1.
    for (const auto& c : cases)
        expected += "in.dat: entry " + c.shown +
                    ": unsafe name (absolute or with a \"..\" component), skipped\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(outputs(), (names{"kept.txt", "sub"}));
    EXPECT_EQ(read_file_text("kept.txt"), "kept");
    EXPECT_EQ(list_directory("sub"), names{});
    // Entries 1 to 4 all resolve to the parent of the scratch directory, which outputs() does not
    // list.
    for (int i = 1; i <= 4; ++i)
        EXPECT_FALSE(file_exists("../packsplit_escape_" + std::to_string(i))) << i;
}

// A name read from the archive, or the archive path itself, cannot add a line
// of its own to the messages or send a control sequence to the terminal.
TEST(PacksplitRun, ControlBytesInNamesAreShownEscapedOnOneLine) {
    SKIP_UNLESS_POSIX("control characters in file names");
    scoped_temp_dir dir;
    const std::string archive_path = "arc\x1B[1m.dat";
    // Three ways through the run: a refused name whose newline tries to forge a message line, an
    // entry past the end, and one that is written. The control bytes are shown as \x and two
    // upper-case hex digits.
    archive_builder a;
    a.entry("../x\nin.dat: entry FAKE: all fine", framed_block(0, 1, text_bytes("!")))
        .record("late\x1B[2J", 1000, 1)  // lies past the end of the archive
        .entry("kept\x7F.txt", framed_block(0, 4, text_bytes("kept")));
    write_file_bytes(archive_path, a.build());
    run_result r = run_in_process(run_packsplit, {"packsplit", archive_path});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err,
              "arc\\x1B[1m.dat: entry ../x\\x0Ain.dat: entry FAKE: all fine: unsafe name "
              "(absolute or with a \"..\" component), skipped\n"
              "arc\\x1B[1m.dat: entry late\\x1B[2J: lies past the end of the archive, skipped\n");
    // Only the messages are escaped: the file keeps its name as stored.
    EXPECT_EQ(read_file_text("kept\x7F.txt"), "kept");

    // The open failures pass names through the same escaping, here for the archive path and below
    // for an output path, with ".bmp" already added.
    run_result missing = run_in_process(run_packsplit, {"packsplit", "no\nsuch.dat"});
    EXPECT_EQ(missing.err, "Could not open no\\x0Asuch.dat (No such file or directory)\n");

    archive_builder picture;
    picture.entry("nodir/\x01pic", framed_block(0, 16, raw_picture(0, 0, {})));
    run_result unwritable = extract(picture.build());
    EXPECT_EQ(unwritable.status, -1);
    EXPECT_EQ(unwritable.err, "Could not open nodir/\\x01pic.bmp (No such file or directory)\n");
}

// --- Damaged entries --------------------------------------------------------

TEST(PacksplitRun, DamagedEntriesAreReportedAndSkipped) {
    // A compressed body whose first token is a back-reference with offset 0.
    bytes corrupt_body = {0x01, 0x00, 0x00, 0x80, 0x00};
    // With 64 body bytes for a declared size of 40, the block gets past the size checks and fails
    // only while it is being decoded.
    corrupt_body.resize(64, 0x00);

    // Each row trips one check. The start 2^40 would be 0 if cut to 32 bits, and so lie inside the
    // archive. The start 2^64 - 1 plus length 2 wraps to 1, which a plain comparison of the sum
    // would accept. The cut headers have 2 of 3 bytes (short form) and 8 of 9 (long form). Flag 3
    // means long header and compressed body.
    const struct {
        const char* what;
        bytes stored;  // empty with past_end set: a record without data
        bool past_end;
        uint64_t start;
        uint32_t byte_length;
        std::string why;
    } cases[] = {
        {"length past the end", {}, true, 0, 1000, "lies past the end of the archive"},
        {"start past the end", {}, true, uint64_t(1) << 40, 1, "lies past the end of the archive"},
        {"start and length wrap around", {}, true, ~uint64_t(0), 2,
         "lies past the end of the archive"},
        {"empty block", {}, false, 0, 0, "block shorter than its header"},
        {"short header cut", {0x00, 0x05}, false, 0, 0, "block shorter than its header"},
        {"long header cut", {0x02, 9, 0, 0, 0, 5, 0, 0}, false, 0, 0,
         "block shorter than its header"},
        {"short stored body", framed_block(0, 10, text_bytes("abc")), false, 0, 0,
         "stored body shorter than its decompressed size"},
        {"long stored body", framed_block(2, 100, bytes(99, 1)), false, 0, 0,
         "stored body shorter than its decompressed size"},
        {"size the body cannot produce", framed_block(3, 0xFFFFFFFFu, bytes(16, 0)), false, 0, 0,
         "decompressed size larger than its body can produce"},
        {"corrupt body", framed_block(3, 40, corrupt_body), false, 0, 0,
         "corrupt compressed body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        archive_builder a;
        // Good entries on both sides of the bad one show that the damage neither undoes earlier
        // output nor stops later entries.
        a.entry("before.txt", framed_block(0, 1, text_bytes("b")));
        if (c.past_end)
            a.record("bad", c.start, c.byte_length);
        else
            a.entry("bad", c.stored);
        a.entry("after.txt", framed_block(0, 1, text_bytes("a")));
        run_result r = extract(a.build());
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, "in.dat: entry bad: " + c.why + ", skipped\n");
        EXPECT_EQ(outputs(), (names{"after.txt", "before.txt"}));
    }
}

// --- Archives over 4 GiB ----------------------------------------------------

TEST(PacksplitRun, EntryPastFourGibibytesInASparseArchive) {
    scoped_temp_dir dir;
    // Cut to 32 bits this start is 100, and a second copy of the near block lies there. A
    // truncated position would therefore give "near" for far.txt instead of an error.
    const uint64_t far_start = (uint64_t(1) << 32) + 100;
    const bytes far_block = framed_block(0, 4, text_bytes("far!"));
    const bytes near_block = framed_block(0, 4, text_bytes("near"));
    archive_builder a;
    a.record("near.txt", 0, uint32_t(near_block.size()))
        .record("far.txt", far_start, uint32_t(far_block.size()));
    // The head is built by hand because the builder only holds records here, without data. Starts
    // count from data_base, which is 4 plus the TOC size. The far block ends exactly at the end of
    // the file, so it also tests the upper bound of the range check.
    bytes head = toc_size_only(uint32_t(a.toc().size()));
    bytes toc = a.toc();
    head.insert(head.end(), toc.begin(), toc.end());
    const uint64_t data_base = head.size();

    // The near block lies where a position cut to 32 bits would point.
    bool sparse = make_sparse_file("in.dat", data_base + far_start + far_block.size(),
                                   {{0, head},
                                    {data_base, near_block},
                                    {data_base + 100, near_block},
                                    {data_base + far_start, far_block}});
    if (!sparse) GTEST_SKIP() << "no sparse files in " << dir.path();

    // extract() would overwrite the sparse in.dat, so the run is started directly.
    run_result r = run_in_process(run_packsplit, {"packsplit", "in.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file_text("near.txt"), "near");
    EXPECT_EQ(read_file_text("far.txt"), "far!");
}

// --- The real program -------------------------------------------------------

TEST(PacksplitProgram, ExitStatusesAsTheShellSeesThem) {
    scoped_temp_dir dir;
    // As a process the status -1 is cut to its low 8 bits and arrives as 255. The usage line
    // repeats the path the program was started with, not a fixed name.
    run_result usage = run_program(tool_path("packsplit"), {});
    EXPECT_EQ(usage.status, 255);
    EXPECT_EQ(usage.err, "packsplit v1.0, coded by velkorn\n\nusage: " + tool_path("packsplit") +
                             " <input.dat>\n");

    archive_builder good;
    good.entry("a.txt", framed_block(0, 1, text_bytes("a")));
    write_file_bytes("good.dat", good.build());
    run_result ok = run_program(tool_path("packsplit"), {"good.dat"});
    EXPECT_EQ(ok.status, 0);
    // A run without problems prints nothing on either stream.
    EXPECT_EQ(ok.err + ok.out, "");
    EXPECT_EQ(read_file_text("a.txt"), "a");

    archive_builder damaged;
    // The first entry has no bytes at all, not even a block header. The program reports it, still
    // writes b.txt, and exits with 255.
    damaged.entry("bad", {}).entry("b.txt", framed_block(0, 1, text_bytes("b")));
    write_file_bytes("damaged.dat", damaged.build());
    run_result bad = run_program(tool_path("packsplit"), {"damaged.dat"});
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.err, "damaged.dat: entry bad: block shorter than its header, skipped\n");
    EXPECT_EQ(read_file_text("b.txt"), "b");
}

}  // namespace
