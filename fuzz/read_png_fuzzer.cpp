// read_png on arbitrary files.
#include <cstdint>

#include "common/png_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_input_file(data, size, ".png");
    run_catching_fatal([&] {
        uint8_t* pixels = nullptr;
        uint32_t bytes = 0, width = 0, height = 0, bpp = 0, stride = 0, palette_count = 0;
        read_png(path, &pixels, &bytes, &width, &height, &bpp, &stride, 0, &palette_count,
                 nullptr);
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < bytes; i += 4096) sink ^= pixels[i];
        if (bytes) sink ^= pixels[bytes - 1];
        delete[] pixels;
    });
    return 0;
}
