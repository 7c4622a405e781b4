// The BMP reader on arbitrary files, read from memory, with and without
// options.
#include <cstdint>
#include <cstring>

#include "common/bmp/bmp_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t flags = size > 0 ? (data[size - 1] & BMP_EXPAND_PALETTE) : 0;
    run_catching_fatal([&] {
        uint8_t* pixels = nullptr;
        uint32_t bytes = 0, width = 0, height = 0, bpp = 0, stride = 0, palette_count = 0;
        uint8_t palette_store[256][4];
        uint8_t* palette = &palette_store[0][0];
        read_bmp_memory(data, size, "input.bmp", &pixels, &bytes, &width, &height, &bpp, &stride,
                        flags, &palette_count, &palette);
        // Every byte the reader claims must be there.
        touch_every_page(pixels, bytes);
        delete[] pixels;
    });
    return 0;
}
