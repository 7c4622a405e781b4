// The PNG writer against the two encoders the tools had before it, on the
// same pictures in one run: libpng's default (level 6, the filter chosen
// row by row) and zlib's run-length strategy at level 1 after the "up"
// filter (in bands of 256 KiB, as the writer cuts them). Prints each one's
// speed (MB of picture a second, the median of five rounds) and its files'
// size against the pictures' BMP size, and checks that every file the writer
// made reads back to the picture's pixels. Each encoder's files are
// written to disk the same way (a temporary file put in place), so that the
// three times hold the same file costs.
//
// Usage: png_writer_bench [DIR ...]: the BMP files in each DIR as a corpus
// (the outputs of partweld or deltaweld, say); with none, three made here:
// sprite frames (textured shapes on transparency), textured and flat-shaded
// backgrounds.
#include <dirent.h>
#include <sys/stat.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bmp/bmp_reader.h"
#include "common/output_file.h"
#include "common/png/png_reader.h"
#include "common/png/png_writer.h"
#include "support/png_test_files.h"
#include "support/test_helpers.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A picture as the tools hand it to the writer: bottom-up rows of blue,
// green, red (, alpha), each padded to 4 bytes.
struct picture {
    uint32_t width = 0, height = 0, bpp = 0;
    std::vector<uint8_t> pixels;
    size_t stride() const { return (size_t(width) * bpp + 3) & ~size_t(3); }
    size_t bmp_size() const { return 54 + (bpp == 4 ? 84 : 0) + stride() * height; }
};

struct corpus {
    std::string name;
    std::vector<picture> pictures;
};

uint32_t next_noise(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

corpus sprite_frames() {
    corpus c{"sprite frames (300 of 192x192 RGBA)", {}};
    uint32_t noise = 2463534242u;
    for (int f = 0; f < 300; ++f) {
        picture p{192, 192, 4, {}};
        p.pixels.assign(p.stride() * p.height, 0);
        for (int shape = 0; shape < 4; ++shape) {
            const uint32_t x0 = (f * 37 + shape * 45) % 128, y0 = (f * 11 + shape * 53) % 128;
            for (uint32_t y = y0; y < y0 + 64; ++y)
                for (uint32_t x = x0; x < x0 + 64; ++x) {
                    uint8_t* px = &p.pixels[y * p.stride() + x * 4];
                    const uint32_t n = next_noise(noise);
                    px[0] = uint8_t(x * 2 + (n & 7));
                    px[1] = uint8_t(y * 2 + shape * 40);
                    px[2] = uint8_t(128 + (n >> 8 & 15));
                    px[3] = uint8_t((x - x0 < 2 || y - y0 < 2) ? 128 : 255);
                }
        }
        c.pictures.push_back(std::move(p));
    }
    return c;
}

corpus backgrounds(bool textured) {
    corpus c{textured ? "textured backgrounds (30 of 1280x720 RGB)"
                      : "flat-shaded backgrounds (30 of 1280x720 RGB)",
             {}};
    uint32_t noise = 88172645u;
    for (int seed = 0; seed < 30; ++seed) {
        picture p{1280, 720, 3, {}};
        p.pixels.assign(p.stride() * p.height, 0);
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                uint8_t* px = &p.pixels[y * p.stride() + x * 3];
                px[2] = uint8_t((x * 255 / p.width + seed * 7) ^ ((x / 40 + y / 40) % 2 ? 16 : 0));
                px[1] = uint8_t(y * 255 / p.height + (textured ? next_noise(noise) & 7 : 0));
                px[0] = uint8_t(128 + seed + ((x + y) / 8) % 32);
            }
        c.pictures.push_back(std::move(p));
    }
    return c;
}

corpus bmp_files(const std::string& dir) {
    corpus c{dir, {}};
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return c;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bmp") == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        uint8_t* pixels = nullptr;
        uint32_t size = 0, width = 0, height = 0, bpp = 0, stride = 0, palette_count = 0;
        read_bmp(sys_path::as_given(dir + "/" + n), &pixels, &size, &width, &height, &bpp, &stride, 0,
                 &palette_count, nullptr);
        if (pixels != nullptr && (bpp == 3 || bpp == 4) && width != 0 && height != 0) {
            picture p{width, height, bpp, {}};
            p.pixels.assign(pixels, pixels + size);
            p.pixels.resize(p.stride() * height, 0);
            c.pictures.push_back(std::move(p));
        }
        delete[] pixels;
    }
    c.name += " (" + std::to_string(c.pictures.size()) + " BMP files)";
    return c;
}

// Top-down rows in PNG order (red first), packed.
std::vector<uint8_t> png_rows(const picture& p) {
    const size_t length = size_t(p.width) * p.bpp;
    std::vector<uint8_t> rows(length * p.height);
    for (uint32_t r = 0; r < p.height; ++r) {
        const uint8_t* from = &p.pixels[size_t(p.height - 1 - r) * p.stride()];
        uint8_t* to = &rows[r * length];
        std::memcpy(to, from, length);
        for (uint32_t x = 0; x < p.width; ++x) std::swap(to[x * p.bpp], to[x * p.bpp + 2]);
    }
    return rows;
}

size_t put_file(const std::vector<uint8_t>& bytes, const char* path) {
    output_file out(sys_path::as_given(path));
    out.write(bytes.data(), bytes.size());
    out.commit();
    return bytes.size();
}

// The writer before this one: "up" on every row, zlib's run-length
// strategy at level 1, bands of 256 KiB joined by sync flushes.
size_t zlib_rle_size(const picture& p) {
    const std::vector<uint8_t> rows = png_rows(p);
    const size_t length = size_t(p.width) * p.bpp;
    std::vector<uint8_t> filtered;
    filtered.reserve((length + 1) * p.height);
    for (uint32_t r = 0; r < p.height; ++r) {
        filtered.push_back(2);
        for (size_t i = 0; i < length; ++i)
            filtered.push_back(uint8_t(rows[r * length + i] - (r ? rows[(r - 1) * length + i] : 0)));
    }
    const size_t band = std::max<size_t>(1, (size_t(256) << 10) / (length + 1)) * (length + 1);
    std::vector<uint8_t> file;
    for (size_t at = 0; at < filtered.size(); at += band) {
        const size_t n = std::min(band, filtered.size() - at);
        z_stream z{};
        deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE);
        std::vector<uint8_t> out(deflateBound(&z, uLong(n)) + 16);
        z.next_in = &filtered[at];
        z.avail_in = uInt(n);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, at + n == filtered.size() ? Z_FINISH : Z_SYNC_FLUSH);
        file.insert(file.end(), out.begin(), out.end() - z.avail_out);
        deflateEnd(&z);
    }
    // The signature and the chunks' framing, in size only.
    file.resize(file.size() + 8 + 25 + 12 * (filtered.size() / band + 1) + 12);
    return put_file(file, "z.png");
}

size_t libpng_default_size(const picture& p) {
    png_test_image img;
    img.width = p.width;
    img.height = p.height;
    img.colour_type = p.bpp == 4 ? 6 : 2;
    img.rows = png_rows(p);
    return put_file(encode_test_png(img), "l.png");
}

size_t writer_size(const picture& p, const std::string& path) {
    output_file out(sys_path::as_given(path));
    write_png_to(out, p.pixels.data(), uint32_t(p.pixels.size()), p.width, p.height, p.bpp, 0, true,
                 1);
    out.commit();
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

// The writer's file read back: the same pixels (padding aside).
bool reads_back(const picture& p, const std::string& path) {
    uint8_t* pixels = nullptr;
    uint32_t size = 0, width = 0, height = 0, bpp = 0, stride = 0, palette_count = 0;
    read_png(sys_path::as_given(path), &pixels, &size, &width, &height, &bpp, &stride, 0,
             &palette_count, nullptr);
    bool same = width == p.width && height == p.height && bpp == p.bpp && stride == p.stride();
    for (uint32_t r = 0; same && r < height; ++r)
        same = std::memcmp(pixels + r * stride, &p.pixels[r * p.stride()], size_t(width) * bpp) == 0;
    delete[] pixels;
    return same;
}

template <typename Encode>
double median_seconds(const corpus& c, Encode encode, size_t& bytes) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        bytes = 0;
        const auto start = clock_type::now();
        for (const picture& p : c.pictures) bytes += encode(p);
        rounds.push_back(std::chrono::duration<double>(clock_type::now() - start).count());
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

bool run(const corpus& c) {
    if (c.pictures.empty()) {
        std::printf("%s: no pictures\n", c.name.c_str());
        return true;
    }
    scoped_temp_dir dir;
    double raw = 0, bmp = 0;
    for (const picture& p : c.pictures) {
        raw += double(p.width) * p.height * p.bpp;
        bmp += double(p.bmp_size());
    }
    size_t ours_bytes = 0, rle_bytes = 0, libpng_bytes = 0;
    const double ours = median_seconds(c, [](const picture& p) { return writer_size(p, "w.png"); },
                                       ours_bytes);
    const double rle = median_seconds(c, zlib_rle_size, rle_bytes);
    const double libpng = median_seconds(c, libpng_default_size, libpng_bytes);
    bool all_read_back = true;
    for (const picture& p : c.pictures) {
        writer_size(p, "check.png");
        all_read_back = all_read_back && reads_back(p, "check.png");
    }
    std::printf("%s, %.0f MB as BMP:\n", c.name.c_str(), bmp / 1e6);
    std::printf("  writer:          %6.0f MB/s, files %.3f of the BMP size\n", raw / ours / 1e6,
                ours_bytes / bmp);
    std::printf("  zlib RLE, up:    %6.0f MB/s, files %.3f of the BMP size (writer %.1fx as fast)\n",
                raw / rle / 1e6, rle_bytes / bmp, rle / ours);
    std::printf("  libpng default:  %6.0f MB/s, files %.3f of the BMP size (writer %.1fx as fast)\n",
                raw / libpng / 1e6, libpng_bytes / bmp, libpng / ours);
    std::printf("  every file read back to its pixels: %s\n", all_read_back ? "yes" : "NO");
    return all_read_back;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<corpus> corpora;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) corpora.push_back(bmp_files(argv[i]));
    } else {
        corpora.push_back(sprite_frames());
        corpora.push_back(backgrounds(true));
        corpora.push_back(backgrounds(false));
    }
    bool ok = true;
    for (const corpus& c : corpora) ok = run(c) && ok;
    return ok ? 0 : 1;
}
