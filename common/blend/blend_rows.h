// Row kernels of blend_rect (internal to the support library), and the way
// the tests and benchmarks reach blend_rect without its shortcut for
// transparent destinations, to check and time it against the plain path.
#pragma once

#include <cstddef>
#include <cstdint>

// The kernels take four pixels at a time with SSE2 where the compiler
// offers it, and one at a time otherwise. PARTSUITE_SCALAR_BLEND (the CMake
// option of that name) builds the one-at-a-time kernels on x86-64 too, so
// that both paths can be tested on one machine.
#if defined(__SSE2__) && !defined(PARTSUITE_SCALAR_BLEND)
#define PARTSUITE_BLEND_SSE2 1
#endif

// Whether a bytes at p and b bytes at q are apart. The kernels need their
// source and destination rows to be: a block stored over source bytes not
// yet read, or a lane redone from a source pixel already blended over, would
// give wrong pixels without touching a byte outside either row.
inline bool apart(const uint8_t* p, size_t a, const uint8_t* q, size_t b) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(p), y = reinterpret_cast<uintptr_t>(q);
    return x + a <= y || y + b <= x;
}

// count 4-byte source pixels onto count 4-byte destination pixels. With
// transparent_shortcut, blocks whose destination pixels all have alpha 0
// take the source pixels as they are (see blend_4_onto_4.cpp); without, they
// go through the arithmetic like any other. Both give the same bytes.
void blend_row_4_onto_4(uint8_t* d, const uint8_t* s, size_t count, bool transparent_shortcut);

// count 4-byte source pixels onto count 3-byte (opaque) destination pixels.
void blend_row_4_onto_3(uint8_t* d, const uint8_t* s, size_t count);

// blend_rect without the shortcut, whatever set_transparent_shortcut says.
void blend_rect_without_shortcut(uint8_t* dst, uint32_t dw, uint32_t dh, uint32_t dbpp,
                                 const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t sbpp,
                                 int32_t x, int32_t y);

// Whether blend_rect itself takes the shortcut (it does unless told
// otherwise), for the whole process: lets a benchmark time a tool on either
// path. Nothing else calls it.
void set_transparent_shortcut(bool on);
