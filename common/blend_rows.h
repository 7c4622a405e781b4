// Row kernels of blend_rect (internal to the support library).
#pragma once

#include <cstddef>
#include <cstdint>

// count 4-byte source pixels onto count 4-byte destination pixels.
void blend_row_4_onto_4(uint8_t* d, const uint8_t* s, size_t count);

// count 4-byte source pixels onto count 3-byte (opaque) destination pixels.
void blend_row_4_onto_3(uint8_t* d, const uint8_t* s, size_t count);
