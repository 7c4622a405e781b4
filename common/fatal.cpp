/*
 * Both printing functions end in fatal_exit, which tries its ways out in a fixed order: a throw
 * while the calling thread is skipping pictures, else the cleanups and then the handler or exit.
 * The skip count is per thread; handler and cleanups are shared by the whole process.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
fatal_exit_handler current_handler = nullptr;
// A plain counter: a thread-local object with a destructor is what some
// systems' thread-local support does not bear.
thread_local int picture_skips = 0;
}

// A count, not a flag, lets scopes nest: with two alive, the inner one's end takes 2 to 1 and
// skipping stays on.
fatal_ends_skip_picture::fatal_ends_skip_picture() { ++picture_skips; }
fatal_ends_skip_picture::~fatal_ends_skip_picture() { --picture_skips; }

fatal_exit_handler set_fatal_exit_handler(fatal_exit_handler handler) {
    fatal_exit_handler previous = current_handler;
    current_handler = handler;
    return previous;
}

namespace {
std::vector<void (*)(bool)>& cleanups() {
    // Built on first use, so a static initialiser in another file can already register.
    static std::vector<void (*)(bool)> registered;
    return registered;
}
}  // namespace

void add_fatal_exit_cleanup(void (*cleanup)(bool)) { cleanups().push_back(cleanup); }

void fatal_exit(int status) {
    if (picture_skips > 0) {
        std::fflush(stdout);
        throw picture_not_read{status};
    }
    // The list is not emptied: after a handler unwinds, the next fatal end runs every cleanup
    // again.
    for (void (*cleanup)(bool) : cleanups()) cleanup(current_handler == nullptr);
    if (current_handler != nullptr) {
        current_handler(status);
    }
    std::exit(status);
}

void throw_on_fatal_exit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    throw fatal_exit_called{status};
}

void fatal_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    fatal_exit(-1);
}

void fatal_error_stdout(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
    fatal_exit(-1);
}
