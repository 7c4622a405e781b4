// Bringing a delta to 4 bytes per pixel with its key colour made transparent,
// so that the blend lets the base show through where the delta is black.
#pragma once

#include <cstdint>

#include "common/image.h"

// The key colour as its four bytes stand in memory: blue, green, red 0 and
// alpha 255 (opaque black). Only an exact match is keyed.
inline constexpr uint8_t colour_key[4] = {0x00, 0x00, 0x00, 0xFF};

// Widens the image with to_32bpp (a new packed 4-byte buffer, x and y kept,
// palette cleared), then sets alpha 0 on every pixel equal to colour_key.
// Every other byte stays as the widening left it, so a delta's own alpha is
// kept (black at alpha 254 stays visible).
void apply_colour_key(image& delta);
