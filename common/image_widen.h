// Widening a record to 4 bytes per pixel, the depth a frame is assembled in.
#pragma once

#include <cstdint>

#include "common/image.h"

// Widens a record to 4 bytes per pixel with packed rows (stride width x 4);
// 3-byte pixels become opaque. Keeps width, height, x and y; clears the
// palette. A 0-sized record ends with no buffer.
void to_32bpp(image& img);

// An n-bit field value as an 8-bit sample. Fields of up to 8 bits are
// widened by bit replication (the field's bits repeated from the top down;
// exact for 1, 2, 4 and 8 bits and within 1 of value x 255 / (2^n - 1)
// otherwise; for 5 bits it is (v << 3) | (v >> 2), the rule used for 5-5-5
// pixels everywhere in the tools). Wider fields are scaled to 8 bits with
// rounding, value x 255 / (2^n - 1) to the nearest. A field of 0 bits is 0.
uint8_t widen_field(uint32_t value, uint32_t bits);
