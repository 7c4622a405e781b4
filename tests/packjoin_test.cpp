// The packjoin run end to end: archives built by the tests (and the bundled
// example) are extracted with packsplit, edited, joined and extracted again.
#include "packjoin/packjoin_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "packjoin/joined_archive.h"
#include "packsplit/packsplit_run.h"
#include "support/archive_builder.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/qlz_encoder.h"
#include "support/test_helpers.h"

namespace {

using names = std::vector<std::string>;

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// With long_header left false the block gets the 3-byte header form, so stored("ok") is 5 bytes
// long. Passing true asks for the 9-byte form.
bytes stored(const std::string& s, bool long_header = false) {
    const bytes b = text_bytes(s);
    return qlz_store(b.data(), b.size(), long_header);
}

// The short header form is asked for here too, so an entry built this way has bit 0 of its first
// byte set and bit 1 clear.
bytes compressed(const bytes& b) { return qlz_compress_level3(b.data(), b.size(), false); }

// Pixels of a w x h raw picture, red, green, blue, alpha, all different.
bytes pixel_run(uint32_t width, uint32_t height, uint8_t seed) {
    // The cast to size_t comes first so that the product is not computed in 32 bits.
    bytes b(size_t(width) * height * 4);
    // The sum is cut to 8 bits. As 7 shares no factor with 256, values repeat only after 256
    // bytes, so a swapped channel, pixel or row shows in the small pictures used here. Seed 1
    // gives 1, 8, 15, 22 for the first pixel.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// A raw picture whose 8 uninterpreted bytes are not zero, so that losing
// them shows.
bytes picture_content(uint32_t width, uint32_t height, uint8_t seed) {
    // A raw picture is a 16-byte header followed by the pixels: width in bytes 0 to 3, height in
    // bytes 4 to 7, and 8 bytes that are carried along uninterpreted.
    bytes b = raw_picture(width, height, pixel_run(width, height, seed));
    // Bytes 8 to 15 become 0xA8 to 0xAF.
    for (int i = 8; i < 16; ++i) b[size_t(i)] = uint8_t(0xA0 + i);
    return b;
}

// Runs packjoin inside the test process. The program name goes in front because run_packjoin takes
// its arguments as main does, with the first one not counted as an argument.
run_result join(const names& args) {
    names all{"packjoin"};
    all.insert(all.end(), args.begin(), args.end());
    return run_in_process(run_packjoin, all);
}

// The png flag must match the one given to the join that follows: it decides whether a picture is
// written as NAME.bmp or NAME.png, and the join looks for the same name.
run_result split(const std::string& archive, const std::string& dir, bool png = false) {
    names args{"packsplit", "-o", dir};
    if (png) args.push_back("--png");
    args.push_back(archive);
    return run_in_process(run_packsplit, args);
}

// Every file below dir (top level), by name.
struct tree_file {
    std::string name;
    bytes content;
    // Lets whole directory listings be compared with one EXPECT_EQ on vectors.
    bool operator==(const tree_file& o) const { return name == o.name && content == o.content; }
};
// Reads the files directly in dir and leaves subdirectories out. The order is the one
// list_directory gives, so two trees are equal only if names, contents and order all agree.
std::vector<tree_file> tree(const std::string& dir) {
    std::vector<tree_file> files;
    for (const std::string& name : list_directory(dir))
        if (!is_directory(dir + "/" + name)) files.push_back({name, read_file_bytes(dir + "/" + name)});
    return files;
}

// The contents of the extraction of an archive.
std::vector<tree_file> extracted(const std::string& archive, bool png = false) {
    // The counter lives as long as the process, so each call extracts into a directory of its own
    // (extracted-1, extracted-2 and so on) and files of an earlier extraction cannot mix with the
    // new ones.
    static int runs = 0;
    const std::string dir = "extracted-" + std::to_string(++runs);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failure the tree is still read and returned.
    EXPECT_EQ(split(archive, dir, png).status, 0);
    return tree(dir);
}

// The TOC record fields (start, byte_length) of the record named name.
struct record_fields {
    // Counted from the start of the data area, which follows the table of contents, not from the
    // start of the file.
    uint64_t start = 0;
    uint32_t byte_length = 0;
    size_t at = 0;  // of the start field in the file
};
// Finds a record by walking the table of contents itself, without packjoin's own reader, so that a
// mistake there cannot hide here. The first record with the name wins. The archive may be cut off
// after the table, as nothing behind it is read.
record_fields fields_of(const bytes& archive, const std::string& name) {
    // The file begins with the table's size as 4 little-endian bytes, which the size does not
    // count. The table therefore covers bytes 4 up to 4 + toc_size.
    const uint32_t toc_size = load_u32le(archive.data());
    const bytes marker = toc_marker_bytes();
    // The search stays inside the table, so that entry data that happens to hold the marker is not
    // matched. Without a match m is the table's end, r lands past it, and the loop below is
    // skipped.
    const auto m = std::search(archive.begin() + 4, archive.begin() + 4 + toc_size, marker.begin(),
                               marker.end());
    // The first record starts 50 bytes after the start of the marker.
    size_t r = size_t(m - archive.begin()) + 50;
    while (r < 4 + toc_size) {
        // A record is one length byte, the name, then 30 bytes of fixed size, of which the first
        // 12 are start (8) and byte_length (4). For "a.txt" at r the name fills r + 1 to r + 5,
        // the start field is at r + 6, and the next record begins at r + 36.
        const size_t length = archive[r];
        const std::string here(archive.begin() + long(r) + 1, archive.begin() + long(r + 1 + length));
        const size_t at = r + 1 + length;
        if (here == name) return {load_u64le(&archive[at]), load_u32le(&archive[at + 8]), at};
        r += length + 31;
    }
    // This marks the test as failed but does not stop it, so callers go on with a zero start and
    // length.
    ADD_FAILURE() << "no record " << name;
    return {};
}

// Returns the entry as it lies in the archive, block header included and nothing decompressed, so
// tests can compare the exact stored form.
bytes entry_bytes(const bytes& archive, const std::string& name) {
    const record_fields f = fields_of(archive, name);
    const size_t from = 4 + load_u32le(archive.data()) + size_t(f.start);
    return bytes(archive.begin() + long(from), archive.begin() + long(from + f.byte_length));
}

// Where input and output differ, apart from the bytes appended: only the
// fields of the replaced records may.
void expect_patched_only(const bytes& input, const bytes& output, const names& replaced) {
    // A failed ASSERT leaves only this helper. The calling test goes on, marked as failed.
    ASSERT_GE(output.size(), input.size());
    // Starts from the input and takes over from the output only the 12 field bytes of each
    // replaced record. A record changed without being named in replaced therefore shows up as a
    // difference in the final comparison.
    bytes expected_prefix = input;
    for (const std::string& name : replaced) {
        // The offset found in the output also holds for the input, because a join changes fields
        // in place and does not move or resize the table of contents.
        const record_fields f = fields_of(output, name);
        std::copy(output.begin() + long(f.at), output.begin() + long(f.at + 12),
                  expected_prefix.begin() + long(f.at));
        // The right-hand side is the length of the input's data area, so a replaced entry must lie
        // in the appended part. For a 200-byte input with a 96-byte table, start must be at least
        // 100.
        EXPECT_GE(f.start, input.size() - 4 - load_u32le(input.data())) << name;
    }
    EXPECT_EQ(bytes(output.begin(), output.begin() + long(input.size())), expected_prefix);
}

}  // namespace

// --- Arguments -------------------------------------------------------------

TEST(PackjoinRun, WrongArgumentCountPrintsBannerAndUsage) {
    scoped_temp_dir dir;
    const std::string expected =
        "packjoin v1.0 by velkorn\n\nusage: packjoin <input.dat> <edited-dir> <output.dat>\n";
    // Zero, one, two and four arguments, on both sides of the three that are accepted.
    for (const names& args : {names{}, names{"a.dat"}, names{"a.dat", "dir"},
                              names{"a.dat", "dir", "b.dat", "c.dat"}}) {
        const run_result r = join(args);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, expected);
    }
}

// --- Round trips -------------------------------------------------------------

TEST(PackjoinRun, UntouchedExtractionJoinsToTheSameArchive) {
    scoped_temp_dir dir;
    // The example is reached through SOURCE_DIR because relative names such as in.dat refer to the
    // temporary directory while dir exists.
    const bytes sample = read_file_bytes(std::string(SOURCE_DIR) + "/examples/archive/sample.dat");
    write_file_bytes("in.dat", sample);
    for (bool png : {false, true}) {
        SCOPED_TRACE(png ? "png" : "bmp");
        const std::string edited = png ? "as-png" : "as-bmp";
        ASSERT_EQ(split("in.dat", edited, png).status, 0);
        names args;
        if (png) args.push_back("--png");
        args.insert(args.end(), {"in.dat", edited, "out.dat"});
        const run_result r = join(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file_bytes("out.dat"), sample);
    }
    // With no edited files at all, every entry is kept and the output is again the input byte for
    // byte.
    make_directory("empty");
    EXPECT_EQ(join({"in.dat", "empty", "out.dat"}).status, 0);
    EXPECT_EQ(read_file_bytes("out.dat"), sample);
}

TEST(PackjoinRun, EditedSampleEntriesComeOutAsEditedAndTheRestUnchanged) {
    scoped_temp_dir dir;
    const bytes sample = read_file_bytes(std::string(SOURCE_DIR) + "/examples/archive/sample.dat");
    write_file_bytes("in.dat", sample);
    ASSERT_EQ(split("in.dat", "edited").status, 0);
    // Kept only for the check further down that the edits really changed something. Otherwise a
    // join that did nothing could pass.
    const std::vector<tree_file> before = tree("edited");
    // A text, the UnityRaw entry and the picture (its pixels, as an editor
    // would change them, and nothing else).
    write_file_text("edited/readme.txt", "translated readme, longer than it was before\n");
    bytes unity = read_file_bytes("edited/level0.unity3d");
    // Appending leaves the leading UnityRaw in place, without which the file would be refused.
    unity.push_back('!');
    write_file_bytes("edited/level0.unity3d", unity);
    bytes picture = read_file_bytes("edited/portrait.tex.bmp");
    // Byte 54 is the end of a 14-byte file header and a 40-byte info header, so the headers stay
    // as they were. XOR with a value other than zero changes every byte it touches.
    for (size_t i = 54; i < picture.size(); i += 5) picture[i] ^= 0x5A;
    write_file_bytes("edited/portrait.tex.bmp", picture);
    const std::vector<tree_file> edited = tree("edited");

    const run_result r = join({"in.dat", "edited", "out.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A second extraction must give back exactly the edited files, which covers both the replaced
    // entries and the ones left alone.
    EXPECT_EQ(extracted("out.dat"), edited);
    EXPECT_NE(edited, before);
    // These are record names, so the picture is named without the .bmp its file carries.
    expect_patched_only(sample, read_file_bytes("out.dat"),
                        {"readme.txt", "level0.unity3d", "portrait.tex"});
}

TEST(PackjoinRun, RawPicturesComeBackFromBmpAndPngFiles) {
    scoped_temp_dir dir;
    // The archive to edit, and one whose extraction gives the new pictures.
    const bytes original = picture_content(3, 2, 1);
    const bytes wanted_pixels = pixel_run(2, 4, 77);
    write_file_bytes("in.dat", archive_builder()
                                   .entry("pic.tex", compressed(original))
                                   .entry("note.txt", stored("unchanged"))
                                   .build());
    write_file_bytes("other.dat",
                     archive_builder().entry("pic.tex", compressed(raw_picture(2, 4, wanted_pixels))).build());
    // The expected content mixes two sources: size and pixels from the new picture, bytes 8 to 15
    // from the entry being replaced, since a BMP or PNG file does not carry them over.
    bytes wanted = raw_picture(2, 4, wanted_pixels);
    std::copy(original.begin() + 8, original.begin() + 16, wanted.begin() + 8);
    for (bool png : {false, true}) {
        SCOPED_TRACE(png ? "png" : "bmp");
        const std::string edited = png ? "edited-png" : "edited-bmp";
        // other.dat has no note.txt, so the edited directory holds only the picture and note.txt
        // must come through unchanged.
        ASSERT_EQ(split("other.dat", edited, png).status, 0);
        names args;
        if (png) args.push_back("--png");
        args.insert(args.end(), {"in.dat", edited, "out.dat"});
        const run_result r = join(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const bytes out = read_file_bytes("out.dat");
        const bytes entry = entry_bytes(out, "pic.tex");
        ASSERT_GE(entry.size(), 3u);
        // Stored (bit 0 clear), the long header the content needs.
        EXPECT_EQ(entry[0] & 1, 0);
        // Bit 1 of the first byte tells the header form, 9 bytes when set and 3 when clear. What
        // follows must be the 16 + 2 * 4 * 4 = 48 bytes of wanted.
        EXPECT_EQ(bytes(entry.begin() + ((entry[0] & 2) ? 9 : 3), entry.end()), wanted);
        EXPECT_EQ(entry_bytes(out, "note.txt"), stored("unchanged"));
    }
}

TEST(PackjoinRun, PngPixelsGoBackInStoredRowOrder) {
    scoped_temp_dir dir;
    // The length is given explicitly, 16 header bytes and one 4-byte pixel, because the content
    // holds zero bytes that would end a C string early.
    write_file_bytes("in.dat", archive_builder().entry("p", stored(std::string(
                                   reinterpret_cast<const char*>(picture_content(1, 1, 0).data()), 20))).build());
    make_directory("edited");
    // Top row red and half transparent, bottom row blue, opaque.
    write_test_png_rgba("edited/p.png", 1, 2, {255, 0, 0, 128, 0, 0, 255, 255});
    const run_result r = join({"--png", "in.dat", "edited", "out.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    const bytes entry = entry_bytes(read_file_bytes("out.dat"), "p");
    // A 3-byte block header, the 16-byte picture header and two pixels of 4 bytes. The offsets
    // below rest on this: the picture starts at 3 and its pixels at 19.
    ASSERT_EQ(entry.size(), 3u + 16 + 8);
    // The first stored row is the picture's bottom row.
    EXPECT_EQ(bytes(entry.begin() + 19, entry.end()), (bytes{0, 0, 255, 255, 255, 0, 0, 128}));
    // Width and height are those of the PNG, 1 x 2, not the 1 x 1 of the old entry.
    EXPECT_EQ(load_u32le(&entry[3]), 1u);
    EXPECT_EQ(load_u32le(&entry[7]), 2u);
}

// --- How replacements are stored ---------------------------------------------

TEST(PackjoinRun, StoredBlocksKeepTheirHeaderFormAndFlags) {
    // A short header has one byte for each size, so 300 does not fit and the block must switch to
    // the long form, turning flags 0x04 into 0x06.
    const std::string long_text(300, 'x');
    // Each case gives the old block and the exact new one. The header form is kept where the size
    // allows it: a long header stays long even for two bytes. Only bit 0 (compressed) is cleared
    // and bit 1 (long) set when needed, and the other flag bits survive.
    const struct {
        const char* what;
        bytes block;
        std::string replacement;
        bytes expected;
    } cases[] = {
        {"short stays short", framed_block(0x04, 3, text_bytes("abc")), "hello",
         framed_block(0x04, 5, text_bytes("hello"))},
        {"short grows long", framed_block(0x04, 3, text_bytes("abc")), long_text,
         framed_block(0x06, 300, text_bytes(long_text))},
        {"long stays long", framed_block(0x02, 3, text_bytes("abc")), "hi",
         framed_block(0x02, 2, text_bytes("hi"))},
        // The encoder marks its level in bits 2 and 3, and bit 6.
        {"compressed becomes stored", compressed(text_bytes("aaaaaaaaaaaaaaaaaaaaaaaa")), "hi",
         framed_block(uint8_t(compressed(text_bytes("aaaaaaaaaaaaaaaaaaaaaaaa"))[0] & ~3), 2,
                      text_bytes("hi"))},
        {"empty content", framed_block(0x00, 3, text_bytes("abc")), "", framed_block(0x00, 0, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_file_bytes("in.dat", archive_builder().entry("t.txt", c.block).build());
        make_directory("edited");
        write_file_text("edited/t.txt", c.replacement);
        const run_result r = join({"in.dat", "edited", "out.dat"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(entry_bytes(read_file_bytes("out.dat"), "t.txt"), c.expected);
        // The exact bytes alone would not show that the block can be read, so packsplit has to
        // decode it as well.
        EXPECT_EQ(extracted("out.dat"), (std::vector<tree_file>{{"t.txt", text_bytes(c.replacement)}}));
    }
}

TEST(PackjoinRun, RecordsSharingBytesKeepThemWhenOneIsReplaced) {
    scoped_temp_dir dir;
    const bytes shared = stored("shared bytes");
    archive_builder builder;
    builder.toc_prefix({1, 2, 3}).entry("a.txt", shared);
    // a.txt is the first entry and starts at 0 in the data area, so this second record points at
    // the very same bytes.
    builder.record("b.txt", 0, uint32_t(shared.size()));
    const bytes input = builder.build();
    write_file_bytes("in.dat", input);
    make_directory("edited");
    write_file_text("edited/a.txt", "a's own now");
    const run_result r = join({"in.dat", "edited", "out.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    const bytes out = read_file_bytes("out.dat");
    // The new content is appended and only a.txt's record is redirected. Writing over the old
    // bytes would change b.txt too.
    expect_patched_only(input, out, {"a.txt"});
    EXPECT_EQ(entry_bytes(out, "b.txt"), shared);
    EXPECT_EQ(extracted("out.dat"),
              (std::vector<tree_file>{{"a.txt", text_bytes("a's own now")},
                                      {"b.txt", text_bytes("shared bytes")}}));
}

// --- What is refused, said, and kept -------------------------------------------

TEST(PackjoinRun, FilesThatCannotStandForTheirEntryAreRefused) {
    // An 8-bit picture with a full palette of 256 entries of 4 bytes. The file is well formed for
    // its depth, so it is refused for the depth and not as unreadable.
    bmp_fixture palette_bmp;
    palette_bmp.bits = 8;
    palette_bmp.palette = bytes(1024, 0);
    palette_bmp.pixels = bytes(4, 0);
    // Valid raw picture bytes offered for a text entry. Once joined, the next extraction would
    // write a picture instead of the text, so the entry would no longer come back under its own
    // file name.
    const bytes picture_looking = picture_content(1, 1, 3);
    const struct {
        const char* what;
        std::string file;
        bytes content;
        std::string err;  // after the file's path
    } cases[] = {
        {"UnityRaw entry, other file", "u.unity3d", text_bytes("not unity"),
         ": a UnityRaw entry needs a file that begins with UnityRaw, entry kept\n"},
        {"picture that is no BMP", "pic.tex.bmp", text_bytes("garbage"), "picture not read, entry kept\n"},
        {"8-bit BMP", "pic.tex.bmp", build_bmp(palette_bmp),
         ": a raw picture needs a 32-bit picture with alpha or a 24-bit one, entry kept\n"},
        {"text that reads as a picture", "t.txt", picture_looking,
         ": the new content would be read as a raw picture, entry kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        const bytes input = archive_builder()
                                .entry("u.unity3d", text_bytes("UnityRaw body"))
                                .entry("pic.tex", stored(std::string(reinterpret_cast<const char*>(
                                                                        picture_content(1, 1, 0).data()), 20)))
                                .entry("t.txt", stored("text"))
                                .build();
        write_file_bytes("in.dat", input);
        make_directory("edited");
        write_file_bytes("edited/" + c.file, c.content);
        const run_result r = join({"in.dat", "edited", "out.dat"});
        // One refused file is enough for status -1, even though the archive is still written.
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.err.find("edited/" + c.file), std::string::npos) << r.err;
        // Compares only the end of the output, because the wording between the path and the reason
        // may vary.
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << r.err;
        // Written all the same, with nothing replaced.
        EXPECT_EQ(read_file_bytes("out.dat"), input);
    }
}

TEST(PackjoinRun, StrayAmbiguousAndDamagedAreSaidAndTheRestIsJoined) {
    scoped_temp_dir dir;
    // Both names come out of the conversion as "+.txt".
    const bytes input = archive_builder()
                            .entry("\xFF.txt", stored("one"))
                            .entry("\xFE.txt", stored("two"))
                            .entry("bad.bin", {0x01, 0x10, 0x40, 0x00, 0x00, 0x00, 0x00})
                            .record("gone.txt", 1u << 20, 10)
                            .entry("ok.txt", stored("ok"))
                            .build();
    // bad.bin claims 0x10 = 16 bytes compressed and 64 unpacked but is only 7 bytes long, and
    // gone.txt starts 1 MiB into a data area of a few dozen bytes.
    write_file_bytes("in.dat", input);
    make_directory("edited");
    write_file_text("edited/+.txt", "which one?");
    write_file_text("edited/bad.bin", "x");
    write_file_text("edited/ok.txt", "fine");
    write_file_text("edited/typo.txt", "nobody's");
    // A subdirectory is not reported as a stray. The expected messages below do not mention it.
    make_directory("edited/subdir");
    const run_result r = join({"in.dat", "edited", "out.dat"});
    // The status reports the trouble although ok.txt is replaced and the output written. The
    // damaged entries are named even when, as for gone.txt, no edited file exists for them.
    EXPECT_EQ(r.status, -1);
    // In TOC order, then the strays; a file for a damaged entry is none.
    EXPECT_EQ(r.err,
              "edited/+.txt: 2 entries of the archive are written under this name, none replaced\n"
              "in.dat: entry bad.bin: corrupt compressed body, kept\n"
              "in.dat: entry gone.txt: lies past the end of the archive, kept\n"
              "edited/typo.txt: no entry of the archive has this name, not used\n");
    const bytes out = read_file_bytes("out.dat");
    expect_patched_only(input, out, {"ok.txt"});
    EXPECT_EQ(entry_bytes(out, "ok.txt"), stored("fine"));
}

// Windows holds names that differ only in letter case, or that it writes
// under one mapped name, as one file: such entries are ambiguous there, and
// two files on Linux.
TEST(PackjoinRun, NamesWindowsHoldsAsOneAreAmbiguousThere) {
    scoped_temp_dir dir;
    const bytes input = archive_builder()
                            .entry("A.txt", stored("upper"))
                            .entry("a.txt", stored("lower"))
                            .entry("x.", stored("dotted"))
                            .entry("x_", stored("underscored"))
                            .build();
    write_file_bytes("in.dat", input);
    make_directory("edited");
    // On Windows this one file stands for both A.txt and a.txt, and the archive gives no way to
    // choose, so neither is replaced.
    write_file_text("edited/a.txt", "edited");
#ifdef _WIN32
    write_file_text("edited/x_", "edited");
    const run_result r = join({"in.dat", "edited", "out.dat"});
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("2 entries of the archive are written under this name, none replaced\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file_bytes("out.dat"), input) << "nothing replaced";
#else
    const run_result r = join({"in.dat", "edited", "out.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    const bytes out = read_file_bytes("out.dat");
    // Letter case counts here, so A.txt keeps its record and only a.txt is redirected.
    expect_patched_only(input, out, {"a.txt"});
    EXPECT_EQ(entry_bytes(out, "a.txt"), stored("edited"));
#endif
}

TEST(PackjoinRun, OutputNeverReplacesTheInputOrAnEditedFile) {
    scoped_temp_dir dir;
    const bytes input = archive_builder().entry("a.txt", stored("a")).build();
    write_file_bytes("in.dat", input);
    make_directory("edited");
    write_file_text("edited/a.txt", "b");
    write_file_text("edited/keep.dat", "mine");
    // The input archive, a file that replaces an entry, and a file in the edited directory that
    // matches no entry: all three are refused as output.
    for (const char* target : {"in.dat", "edited/a.txt", "edited/keep.dat"}) {
        SCOPED_TRACE(target);
        const run_result r = join({"in.dat", "edited", target});
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.err.find(std::string(target) + ": would replace the run's input, not written\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(read_file_bytes("in.dat"), input);
    EXPECT_EQ(read_file_text("edited/a.txt"), "b");
    EXPECT_EQ(read_file_text("edited/keep.dat"), "mine");
    // The refused runs leave no output and no temporary file behind.
    EXPECT_EQ(list_directory("."), (names{"edited", "in.dat"}));
    // A new output among the edited files is written, and neither it nor
    // its temporary file is taken for a stray.
    remove_path("edited/keep.dat");
    const run_result r = join({"in.dat", "edited", "edited/new.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entry_bytes(read_file_bytes("edited/new.dat"), "a.txt"), stored("b"));
    EXPECT_EQ(list_directory("edited"), (names{"a.txt", "new.dat"}));
}

// The joined archive is read back before it is put in place: a byte that
// is not what was meant, in a replaced entry or in the table of contents,
// ends the run and leaves no output (an earlier output.dat stays as it was).
TEST(PackjoinRun, AJoinedArchiveThatDoesNotReadBackAsMeantLeavesNoOutput) {
    // The byte spoiled: counted from the file's end, or (when that is -1)
    // from its start.
    static long long spoiled_from_end = 0, spoiled_from_start = 0;
    const struct {
        const char* what;
        long long from_end;
        long long from_start;
    } cases[] = {
        {"the replaced entry's last byte", 1, -1},
        {"a byte of the table of contents", -1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        archive_builder archive;
        archive.entry("a.txt", stored("first entry")).entry("b.txt", stored("second entry"));
        write_file_bytes("in.dat", archive.build());
        make_directory("edited");
        // The new content of a.txt is appended behind everything else, which is why the file's
        // last byte belongs to the replaced entry.
        write_file_text("edited/a.txt", "an edit of the first entry");
        write_file_text("out.dat", "an earlier output");
        spoiled_from_end = c.from_end;
        spoiled_from_start = c.from_start;
        // Gets the path of the temporary file once the joined archive is written and before it is
        // read back, so the damage is there for the check to find.
        joined_archive_written_hook = [](const sys_path& temporary) {
            bytes file = read_file_bytes(temporary.os());
            // A from_end of 1 means the last byte. A from_start of 6 is the third byte of the
            // table of contents, as bytes 0 to 3 hold its size.
            const size_t at = spoiled_from_end > 0 ? file.size() - size_t(spoiled_from_end)
                                                   : size_t(spoiled_from_start);
            file[at] ^= 0x5A;
            write_file_bytes(temporary.os(), file);
        };
        const run_result r = join({"in.dat", "edited", "out.dat"});
        // The hook is global and would spoil the output of later joins in this process if it
        // stayed set.
        joined_archive_written_hook = nullptr;
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.err.find("out.dat: the joined archive does not read back as written"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file_bytes("out.dat"), text_bytes("an earlier output"));
        EXPECT_EQ(list_directory("."), (names{"edited", "in.dat", "out.dat"})) << "no temporary left";
    }
}

TEST(PackjoinRun, ArchiveAboveFourGibibytes) {
    scoped_temp_dir dir;
    // One entry at the start of the data area, one past 4 GiB.
    archive_builder builder;
    builder.entry("low.txt", stored("low"));
    // 4294971392, which no longer fits in 32 bits. A start cut to 32 bits would point at 4096
    // instead.
    const uint64_t high = (uint64_t(1) << 32) + 4096;
    builder.record("high.txt", high, uint32_t(stored("high").size()));
    const bytes head = builder.build();
    // head is the size field, the table and the data area built so far, which holds only low.txt.
    // Taking that area off leaves the file offset where it begins.
    const uint64_t data_base = head.size() - builder.data_area().size();
    const uint64_t size = data_base + high + stored("high").size();
    // Only two short ranges are really written, and the gap between them takes no disk space where
    // sparse files are supported.
    if (!make_sparse_file("in.dat", size, {{0, head}, {data_base + high, stored("high")}}))
        GTEST_SKIP() << "the file system here cannot hold a sparse archive above 4 GiB";
    make_directory("edited");
    write_file_text("edited/high.txt", "higher");
    const run_result r = join({"in.dat", "edited", "out.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::FILE* f = open_test_file("out.dat", "rb");
    ASSERT_NE(f, nullptr);
    // Only the first bytes are read, since loading the whole output would take over 4 GiB of
    // memory. They include the complete table, which is all fields_of needs.
    bytes toc(head.size());
    ASSERT_EQ(std::fread(toc.data(), 1, toc.size(), f), toc.size());
    std::fclose(f);
    const record_fields fields = fields_of(toc, "high.txt");
    // The old data area ends right after high.txt, and the new entry is appended there: 4294971392
    // + 7 = 4294971399, the old block being a 3-byte header and 4 characters.
    EXPECT_EQ(fields.start, high + stored("high").size());
    EXPECT_EQ(fields.byte_length, stored("higher").size());
    // With the input gone, the extraction below can rest on the joined archive alone.
    remove_path("in.dat");
    make_directory("again");
    ASSERT_EQ(split("out.dat", "again").status, 0);
    EXPECT_EQ(read_file_text("again/high.txt"), "higher");
    EXPECT_EQ(read_file_text("again/low.txt"), "low");
}
