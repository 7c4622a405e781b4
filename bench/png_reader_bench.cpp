// read_png on a large RGBA picture against libpng's simplified API decoding
// the same file into the same bottom-up blue-green-red-alpha layout, in one
// run. Target: read_png within 1.1 times the simplified API's time.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/png/png_reader.h"
#include "support/png_test_files.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Smooth gradients with a little noise: compresses like a drawn sprite
// sheet rather than like either a flat fill or pure noise.
std::vector<uint8_t> make_picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint8_t noise = uint8_t((seed >> 16) & 0x0F);
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = uint8_t((x >> 4) + noise);
            p[1] = uint8_t((y >> 4) + noise);
            p[2] = uint8_t(((x + y) >> 5) ^ noise);
            p[3] = uint8_t(((x / 64 + y / 64) & 1) ? 255 : 128 + noise);
        }
    }
    return rgba;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double time_read_png(const std::string& path, uint64_t& checksum) {
    auto start = clock_type::now();
    uint8_t* pixels = nullptr;
    uint32_t size = 0, width = 0, height = 0, bpp = 0, stride = 0, palette_count = 0;
    read_png(sys_path::as_given(path), &pixels, &size, &width, &height, &bpp, &stride, 0, &palette_count, nullptr);
    double t = seconds_since(start);
    checksum += pixels[size / 2] + pixels[size - 1];
    delete[] pixels;
    return t;
}

double time_simplified_api(const std::string& path, uint64_t& checksum) {
    auto start = clock_type::now();
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) {
        std::fprintf(stderr, "simplified API: %s\n", img.message);
        std::exit(1);
    }
    img.format = PNG_FORMAT_BGRA;
    size_t size = PNG_IMAGE_SIZE(img);
    uint8_t* pixels = new uint8_t[size];
    // A negative row stride stores the rows bottom-up, as read_png does.
    png_int_32 stride = -png_int_32(PNG_IMAGE_ROW_STRIDE(img));
    if (!png_image_finish_read(&img, nullptr, pixels, stride, nullptr)) {
        std::fprintf(stderr, "simplified API: %s\n", img.message);
        std::exit(1);
    }
    double t = seconds_since(start);
    png_image_free(&img);
    checksum += pixels[size / 2] + pixels[size - 1];
    delete[] pixels;
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t side = argc > 1 ? uint32_t(std::atoi(argv[1])) : 4096;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/png_reader_bench_" +
                       std::to_string(getpid()) + ".png";

    write_test_png_rgba(path, side, side, make_picture(side, side));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    long file_bytes = std::ftell(f);
    std::fclose(f);
    std::printf("picture: %ux%u RGBA, %.1f MB decoded, %.1f MB file\n", side, side,
                side * double(side) * 4 / 1e6, file_bytes / 1e6);

    uint64_t checksum = 0;
    std::vector<double> ours, simplified;
    time_read_png(path, checksum);  // warm the page cache and the allocator
    time_simplified_api(path, checksum);
    for (int i = 0; i < rounds; ++i) {
        // Interleaved, with the order swapped every round, so that drift in
        // the machine's load and the allocator's state hit both alike.
        if (i % 2 == 0) {
            ours.push_back(time_read_png(path, checksum));
            simplified.push_back(time_simplified_api(path, checksum));
        } else {
            simplified.push_back(time_simplified_api(path, checksum));
            ours.push_back(time_read_png(path, checksum));
        }
    }
    std::remove(path.c_str());

    double ours_min = *std::min_element(ours.begin(), ours.end());
    double simplified_min = *std::min_element(simplified.begin(), simplified.end());
    std::printf("read_png:          min %.1f ms, median %.1f ms (%d rounds)\n", ours_min * 1e3,
                median(ours) * 1e3, rounds);
    std::printf("simplified API:    min %.1f ms, median %.1f ms\n", simplified_min * 1e3,
                median(simplified) * 1e3);
    std::printf("ratio read_png / simplified: min %.3f, median %.3f (target <= 1.100)\n",
                ours_min / simplified_min, median(ours) / median(simplified));
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    return 0;
}
