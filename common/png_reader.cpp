#include "common/png_reader.h"

#include "common/fatal.h"

// Placeholder until the libpng reader lands.
void read_png(const std::string& path, uint8_t**, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
              uint32_t*, uint32_t, uint32_t*, uint8_t**) {
    fatal_error_stdout("%s: read_png failed %s\n", path.c_str(), "fopen()");
}
