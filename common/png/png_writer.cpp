#include "common/png/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "common/message_text.h"
#include "common/platform/platform.h"
#include "common/png/png_mark.h"

namespace {

const bool registered = codec_registry::instance().add_writer("png", write_png);

// The picture as the caller's buffer holds it.
struct png_source {
    const uint8_t* pixels = nullptr;
    uint32_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;
    uint32_t flags = 0;
};

// Picture row top (0 is the top row) in PNG byte order into row. Rows the
// buffer does not reach are left zero, as write_bmp leaves them.
void convert_row(const png_source& s, uint32_t top, uint8_t* row) {
    const size_t length = size_t(s.width) * s.bytes_per_pixel;
    const size_t stride = (s.flags & BMP_PACKED_ROWS) ? length : (length + 3) & ~size_t(3);
    // The buffer is bottom-up unless BMP_FLIP_ROWS says it is top-down.
    const uint32_t memory_row = (s.flags & BMP_FLIP_ROWS) ? top : s.height - 1 - top;
    const size_t start = size_t(memory_row) * stride;
    std::memset(row, 0, length);
    if (s.pixels != nullptr && start < s.size)
        std::memcpy(row, s.pixels + start, std::min(length, size_t(s.size) - start));
    // write_bmp's conversions bring the bytes to blue, green, red(, alpha);
    // PNG takes red first, so the plain case swaps and BMP_SWAP_RED_BLUE
    // (a buffer that is red first already) does not.
    const bool swap = (s.flags & BMP_SWAP_RED_BLUE) == 0;
    const bool reverse = (s.flags & BMP_REVERSE_BYTES) != 0;
    if (!swap && !reverse) return;
    const uint32_t bpp = s.bytes_per_pixel;
    for (uint32_t x = 0; x < s.width; ++x) {
        uint8_t* pixel = row + size_t(x) * bpp;
        if (reverse) std::reverse(pixel, pixel + bpp);
        if (swap) std::swap(pixel[0], pixel[2]);
    }
}

// The image data is deflated in bands of rows, each band on its own: the
// bands of a large picture are compressed on several threads at once, and
// the file is the same whatever the number of threads, since the bands are
// cut by size alone. Chosen by measurement on 2,000 sprite frames (276 MB as
// BMP) and 50 textured 1280x720 backgrounds (138 MB): zlib's run-length
// strategy at level 1 with the "up" filter on every row encodes 6.7 and 11.8
// times as fast as libpng's default (level 6, the filter chosen row by row),
// for files of 0.38 and 0.30 of the BMP size (the default gave 0.31 and
// 0.26). The run-length strategy looks one byte back only, so cutting the
// data into bands costs almost nothing in size.
constexpr size_t band_bytes = size_t(256) << 10;

struct deflated_band {
    std::string bytes;
    uLong adler = 1;
    size_t raw_length = 0;
    bool ok = false;
};

// Rows first .. first + count - 1, each with its filter byte ("up": every
// byte less the one above it), deflated; the last band ends the stream,
// the others end on a byte boundary so that the next one follows on.
deflated_band deflate_band(const png_source& s, uint32_t first, uint32_t count, bool last) {
    deflated_band band;
    const size_t length = size_t(s.width) * s.bytes_per_pixel;
    std::vector<uint8_t> above(length, 0), row(length), filtered((length + 1) * size_t(count));
    if (first > 0) convert_row(s, first - 1, above.data());
    uint8_t* at = filtered.data();
    for (uint32_t top = first; top < first + count; ++top) {
        convert_row(s, top, row.data());
        *at++ = 2;  // the "up" filter
        const uint8_t* now = row.data();
        const uint8_t* before = above.data();
        for (size_t i = 0; i < length; ++i) at[i] = uint8_t(now[i] - before[i]);
        at += length;
        above.swap(row);
    }
    band.raw_length = filtered.size();
    band.adler = adler32(1, filtered.data(), uInt(filtered.size()));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return band;
    band.bytes.resize(deflateBound(&z, uLong(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = uInt(filtered.size());
    z.next_out = reinterpret_cast<Bytef*>(&band.bytes[0]);
    z.avail_out = uInt(band.bytes.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0);
    band.bytes.resize(band.bytes.size() - z.avail_out);
    deflateEnd(&z);
    return band;
}

void put_u32be(std::string& out, uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

// One chunk: length, type, data, and the CRC of type and data.
void put_chunk(output_file& out, const char type[4], const std::string& data) {
    std::string chunk;
    put_u32be(chunk, uint32_t(data.size()));
    chunk.append(type, 4);
    chunk += data;
    put_u32be(chunk, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4),
                                    uInt(chunk.size() - 4))));
    out.write(chunk.data(), chunk.size());
}

// Deflates the bands in groups of threads bands, a thread each, and writes
// each group before the next is made: memory holds a group, not the file.
bool encode_png(output_file& out, const png_source& s, unsigned threads) {
    const size_t row_bytes = size_t(s.width) * s.bytes_per_pixel + 1;
    if (row_bytes > (size_t(1) << 31)) return false;  // zlib counts its input in 32 bits
    const uint32_t band_rows = uint32_t(std::max<size_t>(1, band_bytes / row_bytes));
    const uint32_t bands = uint32_t((uint64_t(s.height) + band_rows - 1) / band_rows);
    const uint32_t group = std::max(1u, std::min(threads, bands));

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.write(signature, sizeof signature);
    std::string header;
    put_u32be(header, s.width);
    put_u32be(header, s.height);
    header += char(8);                               // bits a sample
    header += char(s.bytes_per_pixel == 4 ? 6 : 2);  // RGBA or RGB
    header += std::string(3, '\0');                   // deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", header);
    // The mark by which a later run knows the file for one of its own.
    put_chunk(out, "tEXt", std::string("Software") + '\0' + png_software_text());

    uLong adler = 1;
    std::vector<deflated_band> done(group);
    for (uint32_t first = 0; first < bands; first += group) {
        const uint32_t count = std::min(group, bands - first);
        auto deflate_one = [&](uint32_t i) {
            const uint32_t b = first + i;
            done[i] = deflate_band(s, b * band_rows, std::min(band_rows, s.height - b * band_rows),
                                   b + 1 == bands);
        };
        std::vector<std::thread> helpers;
        uint32_t started = 1;
        try {
            for (; started < count; ++started) helpers.emplace_back(deflate_one, started);
        } catch (const std::system_error&) {
            // No more threads to be had: this one deflates the rest.
        }
        deflate_one(0);
        for (uint32_t i = started; i < count; ++i) deflate_one(i);
        for (std::thread& t : helpers) t.join();
        for (uint32_t i = 0; i < count; ++i) {
            if (!done[i].ok) return false;
            std::string data;
            if (first + i == 0) data = std::string("\x78\x01", 2);  // zlib header: deflate, 32 KiB window
            data += done[i].bytes;
            adler = adler32_combine(adler, done[i].adler, z_off_t(done[i].raw_length));
            if (first + i + 1 == bands) put_u32be(data, uint32_t(adler));
            put_chunk(out, "IDAT", data);
            done[i] = deflated_band();
        }
    }
    put_chunk(out, "IEND", std::string());
    return true;
}

unsigned encoding_threads() {
    static const unsigned threads = std::min(8u, platform::usable_processor_count());
    return threads;
}

}  // namespace

bool png_can_hold(uint32_t width, uint32_t height, uint32_t bytes_per_pixel) {
    // PNG has no empty picture, and the tools hand it 3- and 4-byte pixels
    // only; anything else is said plainly instead of being written wrong.
    // PNG rows and columns are limited to 2^31 - 1.
    return width != 0 && height != 0 && width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu &&
           (bytes_per_pixel == 3 || bytes_per_pixel == 4);
}

bool has_png_form(const sys_path& path, uint32_t width, uint32_t height,
                  uint32_t bytes_per_pixel) {
    if (!png_can_hold(width, height, bytes_per_pixel)) {
        std::fprintf(stderr, "%s: a %ux%u picture of %u-byte pixels has no PNG form, not written\n",
                     shown_in_message(path).c_str(), width, height, bytes_per_pixel);
        return false;
    }
    return true;
}

bool write_png_to(output_file& out, const uint8_t* pixels, uint32_t size, uint32_t width,
                  uint32_t height, uint32_t bytes_per_pixel, uint32_t flags, bool quiet,
                  unsigned threads) {
    (void)quiet;  // nothing here prints
    png_source s;
    s.pixels = pixels;
    s.size = size;
    s.width = width;
    s.height = height;
    s.bytes_per_pixel = bytes_per_pixel;
    s.flags = flags;
    return encode_png(out, s, threads);
}

output_status write_png(const sys_path& path, const uint8_t* pixels, uint32_t size,
                        uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                        uint32_t /*palette_count*/, const uint8_t* /*palette*/, uint32_t flags) {
    if (!has_png_form(path, width, height, bytes_per_pixel)) return output_status::refused;
    output_file out(path);
    if (!write_png_to(out, pixels, size, width, height, bytes_per_pixel, flags, false,
                      encoding_threads())) {
        std::fprintf(stderr, "%s: PNG encoding failed, not written\n",
                     shown_in_message(path).c_str());
        return output_status::failed;
    }
    return out.commit();
}
