// Checks of the invariants that the fast paths rely on and that no bounds
// check of their own covers: a decoder's margins, a clipped rectangle inside
// its buffers, a kernel's pointer ranges. Broken, such an invariant may give
// an offset that is wrong yet inside some buffer, which the sanitizers do not
// see. So the sanitizer and fuzz builds (PARTSUITE_SANITIZED) compile them
// in, and a failed one prints its place and condition and aborts; every
// other build compiles them to nothing, the condition unevaluated.
#pragma once

#if defined(PARTSUITE_SANITIZED) && PARTSUITE_SANITIZED

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void partsuite_check_failed(const char* condition, const char* file,
                                                int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

#define PARTSUITE_ASSERT(condition) \
    ((condition) ? void(0) : partsuite_check_failed(#condition, __FILE__, __LINE__))

#else

// sizeof names the operands (no unused-variable warnings) without evaluating them.
#define PARTSUITE_ASSERT(condition) void(sizeof((condition) ? 1 : 0))

#endif
