/*
 * Widens the delta first, so the in-place key scan can step four bytes a pixel.
 */
#include "common/image_widen.h"
#include "deltaweld/delta_preparation.h"

void apply_colour_key(image& delta) {
    to_32bpp(delta);
    if (delta.pixels == nullptr) return;
    for (uint32_t row = 0; row < delta.height; ++row) {
        // Widening row first keeps the offset from wrapping at 32 bits in a large picture.
        uint8_t* pixel = delta.pixels + uint64_t(row) * delta.stride;
        for (uint32_t column = 0; column < delta.width; ++column, pixel += 4) {
            if (pixel[0] == colour_key[0] && pixel[1] == colour_key[1] &&
                pixel[2] == colour_key[2] && pixel[3] == colour_key[3]) {
                pixel[3] = 0;
            }
        }
    }
}
