/*
 * Turns an edited file into the bytes that are stored for an entry, in the form the survey found
 * the entry in. make_replacement chooses by kind: a UnityRaw file goes in as it is, without a
 * header; a plain file gets a block header; a picture is decoded, rebuilt as raw pixels and then
 * given a header. A file that doesn't suit its entry is refused with a message and a false result,
 * on which the caller keeps the old entry.
 */
#include "packjoin/replacement.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/bmp/bmp_reader.h"
#include "common/fatal.h"
#include "common/little_endian.h"
#include "common/message_text.h"
#include "common/platform/platform.h"
#include "common/png/png_reader.h"
#include "packsplit/entry_content.h"

namespace {

// The most content a long header can describe: its stored_size counts the
// header too.
constexpr uint64_t most_content = 0xFFFFFFFFull - 9;

// Returns false so that a caller can report and give up in one statement.
bool refuse(const sys_path& path, const char* why) {
    std::fprintf(stderr, "%s: %s, entry kept\n", shown_in_message(path).c_str(), why);
    return false;
}

// A size of -1 stands for every failure, whether in opening, sizing or reading, so that all share
// one message. An empty file succeeds with empty data.
bool read_whole_file(const sys_path& path, std::vector<uint8_t>& data) {
    platform::scoped_file file(platform::open_read(path));
    int64_t size = file.fd() < 0 ? -1 : platform::file_size(file.fd());
    // Checked before the resize, so that an oversized file is refused without allocating for it.
    if (size >= 0 && uint64_t(size) > most_content) return refuse(path, "too large for an archive entry");
    if (size >= 0) {
        data.resize(size_t(size));
        if (platform::read_fully(file.fd(), data.data(), data.size()) != size) size = -1;
    }
    if (size < 0) {
        std::fprintf(stderr, "Could not open %s (%s), entry kept\n", shown_in_message(path).c_str(),
                     platform::error_text(platform::errno_value()).c_str());
        return false;
    }
    return true;
}

struct picture_pixels {
    std::unique_ptr<uint8_t[]> pixels;
    uint32_t size = 0, width = 0, height = 0, bytes_per_pixel = 0, stride = 0;
};

// Reads the picture with the reader of its kind; a picture the reader
// refuses has been reported by it.
bool read_picture(const sys_path& path, bool png, picture_pixels& picture) {
    // The readers want room for a palette; it is dropped on return, as only 24-bit and 32-bit
    // pictures are accepted later.
    uint8_t palette_store[256 * 4];
    uint8_t* palette = palette_store;
    uint32_t palette_count = 0;
    uint8_t* pixels = nullptr;
    try {
        // Must live inside the try: while it does, a fatal error in the reader arrives as
        // picture_not_read and costs one picture, not the run.
        const fatal_ends_skip_picture skip;
        (png ? read_png : read_bmp)(path, &pixels, &picture.size, &picture.width, &picture.height,
                                    &picture.bytes_per_pixel, &picture.stride, 0, &palette_count,
                                    &palette);
    } catch (const picture_not_read&) {
        return refuse(path, "picture not read");
    }
    picture.pixels.reset(pixels);
    return true;
}

// The raw picture form: width, height, the entry's 8 uninterpreted bytes,
// then red, green, blue, alpha, the bottom row of the file first (packsplit
// writes the first stored row as the bottom one).
bool raw_picture_content(const surveyed_entry& entry, const sys_path& path, bool png,
                         std::vector<uint8_t>& content) {
    picture_pixels picture;
    if (!read_picture(path, png, picture)) return false;
    const uint32_t depth = picture.bytes_per_pixel;
    if (depth != 4 && depth != 3)
        return refuse(path, "a raw picture needs a 32-bit picture with alpha or a 24-bit one");
    // Widened before multiplying: 65536 by 65536 pixels take 17179869184 bytes, which would wrap
    // to 0 in 32 bits.
    const uint64_t pixel_bytes = uint64_t(picture.width) * picture.height * 4;
    if (pixel_bytes > most_content - 16) return refuse(path, "too large for an archive entry");
    // The copy loop relies on both tests: all rows lie within the buffer, and a row's pixels
    // within its stride. Padding is fine, such as 9 bytes of pixels in a stride of 12.
    if (uint64_t(picture.stride) * picture.height > picture.size ||
        uint64_t(picture.width) * depth > picture.stride)
        return refuse(path, "picture not read");
    content.resize(16 + size_t(pixel_bytes));
    store_u32le(content.data(), picture.width);
    store_u32le(content.data() + 4, picture.height);
    std::memcpy(content.data() + 8, entry.reading.picture_filler, 8);
    uint8_t* to = content.data() + 16;
    for (uint32_t row = 0; row < picture.height; ++row) {
        const uint8_t* from = picture.pixels.get() + size_t(row) * picture.stride;
        for (uint32_t x = 0; x < picture.width; ++x, from += depth, to += 4) {
            // The reader's pixels are blue, green, red, so the first and third bytes change
            // places.
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            // A 24-bit picture has no alpha and becomes fully opaque.
            to[3] = depth == 4 ? from[3] : 255;
        }
    }
    return true;
}

}  // namespace

std::vector<uint8_t> stored_block_header(uint8_t flags, uint64_t content_size) {
    // The short form holds both sizes in one byte each, so header and content may reach 255
    // together: 252 bytes of content still fit, 253 take the 9-byte form with a block size of 262.
    // An entry that had the long form keeps it however small the content.
    const bool long_header = (flags & 2) != 0 || content_size + 3 > 255;
    std::vector<uint8_t> header(long_header ? 9 : 3);
    const uint64_t block_size = header.size() + content_size;
    // Bit 0 is cleared and bit 1 set anew from the form chosen; the other flags carry over. Flags
    // 7 become 6.
    header[0] = uint8_t((flags & ~3u) | (long_header ? 2u : 0u));
    if (long_header) {
        // Fits in 32 bits because the callers hold content to most_content, and 9 more bytes make
        // at most 0xFFFFFFFF.
        store_u32le(header.data() + 1, uint32_t(block_size));
        store_u32le(header.data() + 5, uint32_t(content_size));
    } else {
        header[1] = uint8_t(block_size);
        header[2] = uint8_t(content_size);
    }
    return header;
}

bool make_replacement(const surveyed_entry& entry, const sys_path& path, bool png,
                      replacement& out) {
    switch (entry.reading.kind) {
        case entry_kind::unity_raw:
            if (!read_whole_file(path, out.content)) return false;
            // The same test read_entry makes: without these 8 bytes the entry would read back as a
            // framed one, and finish would end the run.
            if (out.content.size() < 8 || std::memcmp(out.content.data(), "UnityRaw", 8) != 0)
                return refuse(path, "a UnityRaw entry needs a file that begins with UnityRaw");
            out.header.clear();
            return true;
        case entry_kind::plain: {
            if (!read_whole_file(path, out.content)) return false;
            uint32_t width, height;
            // packsplit would write it as a picture, under another name.
            if (is_raw_picture(out.content.data(), uint32_t(out.content.size()), width, height))
                return refuse(path, "the new content would be read as a raw picture");
            out.header = stored_block_header(entry.reading.flags, out.content.size());
            return true;
        }
        case entry_kind::raw_picture:
            if (!raw_picture_content(entry, path, png, out.content)) return false;
            out.header = stored_block_header(entry.reading.flags, out.content.size());
            return true;
        // Nothing is printed here; match_edited_files has already reported damaged entries and
        // matches none of them.
        case entry_kind::damaged: break;
    }
    return false;
}
