// The PNG reader on arbitrary files, read from memory.
#include <cstdint>

#include "common/png/png_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run_catching_fatal([&] {
        uint8_t* pixels = nullptr;
        uint32_t bytes = 0, width = 0, height = 0, bpp = 0, stride = 0, palette_count = 0;
        read_png_memory(data, size, "input.png", &pixels, &bytes, &width, &height, &bpp, &stride,
                        0, &palette_count, nullptr);
        touch_every_page(pixels, bytes);
        delete[] pixels;
    });
    return 0;
}
