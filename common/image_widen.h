// Widening a record to 4 bytes per pixel, the depth a frame is assembled in.
#pragma once

#include "common/image.h"

// Widens a record to 4 bytes per pixel with packed rows (stride width x 4);
// 3-byte pixels become opaque. Keeps width, height, x and y; clears the
// palette. A 0-sized record ends with no buffer.
void to_32bpp(image& img);
