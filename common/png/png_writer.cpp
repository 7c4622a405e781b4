#include "common/png/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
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
#include "common/png/run_deflate.h"

// Pixels are turned round as machine words in memory order.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "png_writer.cpp assumes a little-endian machine"
#endif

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

// The first and third byte of every pixel change places.
void swap_red_blue(uint8_t* row, uint32_t width, uint32_t bpp) {
    if (bpp == 4) {
        // Two pixels of blue, green, red, alpha as one little-endian word.
        uint32_t x = 0;
        for (; x + 2 <= width; x += 2) {
            uint8_t* pixels = row + size_t(x) * 4;
            uint64_t v;
            std::memcpy(&v, pixels, 8);
            v = (v & 0xFF00FF00FF00FF00ull) | ((v >> 16) & 0x000000FF000000FFull) |
                ((v & 0x000000FF000000FFull) << 16);
            std::memcpy(pixels, &v, 8);
        }
        if (x < width) std::swap(row[size_t(x) * 4], row[size_t(x) * 4 + 2]);
        return;
    }
    for (uint32_t x = 0; x < width; ++x) std::swap(row[size_t(x) * bpp], row[size_t(x) * bpp + 2]);
}

// Where picture row top lies in the caller's buffer, or nullptr when the
// buffer does not hold all of it.
const uint8_t* source_row(const png_source& s, uint32_t top) {
    const size_t length = size_t(s.width) * s.bytes_per_pixel;
    const size_t stride = (s.flags & BMP_PACKED_ROWS) ? length : (length + 3) & ~size_t(3);
    const uint32_t memory_row = (s.flags & BMP_FLIP_ROWS) ? top : s.height - 1 - top;
    const size_t start = size_t(memory_row) * stride;
    if (s.pixels == nullptr || start > s.size || s.size - start < length) return nullptr;
    return s.pixels + start;
}

// Picture row top (0 is the top row) in PNG byte order into row. Rows the
// buffer does not reach are left zero, as write_bmp leaves them.
void convert_row(const png_source& s, uint32_t top, uint8_t* row) {
    const size_t length = size_t(s.width) * s.bytes_per_pixel;
    const size_t stride = (s.flags & BMP_PACKED_ROWS) ? length : (length + 3) & ~size_t(3);
    // The buffer is bottom-up unless BMP_FLIP_ROWS says it is top-down.
    const uint32_t memory_row = (s.flags & BMP_FLIP_ROWS) ? top : s.height - 1 - top;
    const size_t start = size_t(memory_row) * stride;
    const size_t present =
        s.pixels != nullptr && start < s.size ? std::min(length, size_t(s.size) - start) : 0;
    if (present != 0) std::memcpy(row, s.pixels + start, present);
    if (present < length) std::memset(row + present, 0, length - present);
    // write_bmp's conversions bring the bytes to blue, green, red(, alpha);
    // PNG takes red first, so the plain case swaps and BMP_SWAP_RED_BLUE
    // (a buffer that is red first already) does not.
    const bool swap = (s.flags & BMP_SWAP_RED_BLUE) == 0;
    const bool reverse = (s.flags & BMP_REVERSE_BYTES) != 0;
    if (!swap && !reverse) return;
    const uint32_t bpp = s.bytes_per_pixel;
    if (swap && !reverse) {
        swap_red_blue(row, s.width, bpp);
        return;
    }
    for (uint32_t x = 0; x < s.width; ++x) {
        uint8_t* pixel = row + size_t(x) * bpp;
        if (reverse) std::reverse(pixel, pixel + bpp);
        if (swap) std::swap(pixel[0], pixel[2]);
    }
}

// The image data is deflated in bands of rows, each band on its own: the
// bands of a large picture are compressed on several threads at once, and
// the file is the same whatever the number of threads, since the bands are
// cut by size alone. Every row takes the "up" filter and the deflater looks
// for runs of the byte before only (see run_deflate.h). Chosen by
// measurement on 2,000 sprite frames (276 MB as BMP) and 50 textured
// 1280x720 backgrounds (138 MB): zlib's run-length strategy at level 1 with
// the "up" filter encoded 6.7 and 11.8 times as fast as libpng's default
// (level 6, the filter chosen row by row), for files of 0.38 and 0.30 of the
// BMP size (the default gave 0.31 and 0.26); the run-only deflater does the
// same search without zlib's window and hash, at a few times its speed.
constexpr size_t band_bytes = size_t(256) << 10;

// What one band's deflating works in: the filtered rows, the runs found and
// the deflated bytes. Pictures come one after another on every worker, and
// memory given back and taken again at that rate costs the system more than
// the encoding; so the rooms are kept in a pool, each as large as the
// largest band it held (a band is 256 KiB unless one row is more).
struct band_room {
    std::unique_ptr<uint8_t[]> filtered;
    size_t filtered_capacity = 0;
    std::vector<uint32_t> runs;
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t raw_length = 0;

    uint8_t* filtered_room(size_t n) {
        if (n > filtered_capacity) {
            filtered.reset(new uint8_t[n]);
            filtered_capacity = n;
        }
        return filtered.get();
    }
};

class band_rooms {
public:
    std::unique_ptr<band_room> take() {
        {
            std::lock_guard<std::mutex> held(lock_);
            if (!free_.empty()) {
                std::unique_ptr<band_room> room = std::move(free_.back());
                free_.pop_back();
                return room;
            }
        }
        return std::unique_ptr<band_room>(new band_room);
    }
    // Rooms beyond a few dozen, or grown past 4 MiB by a wide row, go.
    void give_back(std::unique_ptr<band_room> room) {
        if (room->filtered_capacity > kept_room_most) return;
        std::lock_guard<std::mutex> held(lock_);
        if (free_.size() < kept_rooms_most) free_.push_back(std::move(room));
    }

private:
    static constexpr size_t kept_room_most = size_t(4) << 20;
    static constexpr size_t kept_rooms_most = 32;
    std::mutex lock_;
    std::vector<std::unique_ptr<band_room>> free_;
};

band_rooms& rooms() {
    static band_rooms pool;
    return pool;
}

// Every byte of row less the one above it (no overlap between the two).
void subtract_row(uint8_t* __restrict row, const uint8_t* __restrict above, size_t length) {
    for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] - above[i]);
}

// Sixteen bytes at a time (the compilers' vector types; SSE2 on x86-64),
// which -O2 does not do by itself for a loop of unknown length.
typedef uint8_t bytes16 __attribute__((vector_size(16)));

void subtract_rows(uint8_t* __restrict out, const uint8_t* __restrict row,
                   const uint8_t* __restrict above, size_t length) {
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        bytes16 a, b;
        std::memcpy(&a, row + i, 16);
        std::memcpy(&b, above + i, 16);
        a -= b;
        std::memcpy(out + i, &a, 16);
    }
    for (; i < length; ++i) out[i] = uint8_t(row[i] - above[i]);
}

// The band's rows converted into place, then filtered from the band's last
// row up, so that the row above is still unfiltered: for buffers that end
// early or need their bytes reversed.
void convert_and_filter(const png_source& s, uint32_t first, uint32_t count, uint8_t* filtered) {
    const size_t length = size_t(s.width) * s.bytes_per_pixel;
    const size_t line = length + 1;
    for (uint32_t r = 0; r < count; ++r) {
        filtered[line * r] = 2;  // the "up" filter
        convert_row(s, first + r, &filtered[line * r + 1]);
    }
    for (uint32_t r = count; r-- > 1;)
        subtract_row(&filtered[line * r + 1], &filtered[line * (r - 1) + 1], length);
    if (first > 0) {
        std::vector<uint8_t> above(length);
        convert_row(s, first - 1, above.data());
        subtract_row(&filtered[1], above.data(), length);
    }
}

// Rows first .. first + count - 1, each with its filter byte ("up": every
// byte less the one above it), deflated; the last band ends the stream,
// the others end on a byte boundary so that the next one follows on.
void deflate_band(const png_source& s, uint32_t first, uint32_t count, bool last, band_room& room) {
    const size_t length = size_t(s.width) * s.bytes_per_pixel;
    const size_t line = length + 1;
    uint8_t* const filtered = room.filtered_room(line * count);
    // Where the buffer holds every row of the band and the one above, each
    // byte less the one above is taken straight from it, and the pixels
    // turned to PNG's order after: the filter works byte by byte, so it
    // gives the same bytes either way round.
    const bool swap = (s.flags & BMP_SWAP_RED_BLUE) == 0;
    bool whole = (s.flags & BMP_REVERSE_BYTES) == 0;
    for (uint32_t r = first == 0 ? 0 : first - 1; whole && r < first + count; ++r)
        whole = source_row(s, r) != nullptr;
    if (whole) {
        for (uint32_t r = 0; r < count; ++r) {
            uint8_t* at = &filtered[line * r];
            *at++ = 2;  // the "up" filter
            const uint8_t* now = source_row(s, first + r);
            if (first + r == 0)
                std::memcpy(at, now, length);
            else
                subtract_rows(at, now, source_row(s, first + r - 1), length);
            if (swap) swap_red_blue(at, s.width, s.bytes_per_pixel);
        }
    } else {
        convert_and_filter(s, first, count, filtered);
    }
    room.raw_length = line * count;
    room.adler = adler32_z(1, filtered, room.raw_length);
    room.deflated.clear();
    run_deflate(filtered, room.raw_length, last, room.deflated, room.runs);
}

void put_u32be(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}

void put_u32be(std::string& out, uint32_t v) {
    uint8_t b[4];
    put_u32be(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

// One chunk: length, type, data (in up to three pieces, written as they
// are), and the CRC of type and data.
void put_chunk(output_file& out, const char type[4], const uint8_t* a, size_t a_size,
               const uint8_t* b = nullptr, size_t b_size = 0, const uint8_t* c = nullptr,
               size_t c_size = 0) {
    uint8_t head[8];
    put_u32be(head, uint32_t(a_size + b_size + c_size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32_z(0, head + 4, 4);
    // (zlib takes a null buffer as a request for the starting value.)
    if (a_size) crc = crc32_z(crc, a, a_size);
    if (b_size) crc = crc32_z(crc, b, b_size);
    if (c_size) crc = crc32_z(crc, c, c_size);
    uint8_t tail[4];
    put_u32be(tail, uint32_t(crc));
    out.write(head, 8);
    if (a_size) out.write(a, a_size);
    if (b_size) out.write(b, b_size);
    if (c_size) out.write(c, c_size);
    out.write(tail, 4);
}

void put_chunk(output_file& out, const char type[4], const std::string& data) {
    put_chunk(out, type, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Deflates the bands in groups of threads bands, a thread each, and writes
// each group before the next is made: memory holds a group, not the file.
bool encode_png(output_file& out, const png_source& s, unsigned threads) {
    const size_t row_bytes = size_t(s.width) * s.bytes_per_pixel + 1;
    if (row_bytes > (size_t(1) << 31)) return false;  // a band holds a row at least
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
    std::vector<std::unique_ptr<band_room>> done(group);
    for (auto& room : done) room = rooms().take();
    for (uint32_t first = 0; first < bands; first += group) {
        const uint32_t count = std::min(group, bands - first);
        auto deflate_one = [&](uint32_t i) {
            const uint32_t b = first + i;
            deflate_band(s, b * band_rows, std::min(band_rows, s.height - b * band_rows),
                         b + 1 == bands, *done[i]);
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
            static const uint8_t zlib_header[2] = {0x78, 0x01};  // deflate, 32 KiB window
            const bool first_band = first + i == 0, last_band = first + i + 1 == bands;
            adler = adler32_combine(adler, done[i]->adler, z_off_t(done[i]->raw_length));
            uint8_t adler_bytes[4];
            put_u32be(adler_bytes, uint32_t(adler));
            put_chunk(out, "IDAT", zlib_header, first_band ? 2 : 0, done[i]->deflated.data(),
                      done[i]->deflated.size(), adler_bytes, last_band ? 4 : 0);
        }
    }
    put_chunk(out, "IEND", std::string());
    for (auto& room : done) rooms().give_back(std::move(room));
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
