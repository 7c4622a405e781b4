// The PNG reader on arbitrary files, read from memory, and the quiet read of
// the same bytes from a file: it may refuse what the loud one takes (it
// refuses on any warning), but what it takes must be the same picture, and
// it never ends the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/png/png_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* pixels = nullptr;
    uint32_t bytes = 0, width = 0, height = 0, bpp = 0, stride = 0, palette_count = 0;
    bool loud_read = false;
    run_catching_fatal([&] {
        read_png_memory(data, size, "input.png", &pixels, &bytes, &width, &height, &bpp, &stride,
                        0, &palette_count, nullptr);
        touch_every_page(pixels, bytes);
        loud_read = true;
    });

    const std::string path = write_input_file(data, size, ".png");
    uint8_t* quiet_pixels = nullptr;
    uint32_t quiet_bytes = 0, quiet_width = 0, quiet_height = 0, quiet_bpp = 0, quiet_stride = 0;
    if (read_png_quietly(sys_path::as_given(path), uint64_t(64) << 20, &quiet_pixels, &quiet_bytes, &quiet_width,
                         &quiet_height, &quiet_bpp, &quiet_stride)) {
        if (!loud_read || quiet_bytes != bytes || quiet_width != width || quiet_height != height ||
            quiet_bpp != bpp || quiet_stride != stride ||
            (bytes != 0 && std::memcmp(quiet_pixels, pixels, bytes) != 0))
            std::abort();
        delete[] quiet_pixels;
    }
    delete[] pixels;
    return 0;
}
