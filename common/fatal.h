// The one way the tools end on a fatal error: print one line, end with -1.
//
// Every "print one line and exit(-1)" of the support library and the tools
// goes through fatal_exit, so that tests and fuzzers can install a handler
// that unwinds instead of ending their own process.
#pragma once

#include <cstdarg>

#include "common/printf_format.h"

// Prints the formatted line on standard error, then calls fatal_exit(-1).
[[noreturn]] void fatal_error(const char* format, ...)
    PRINTF_FORMAT(1, 2);

// Same as fatal_error, but prints on standard output (the PNG reader's
// failure line goes there).
[[noreturn]] void fatal_error_stdout(const char* format, ...)
    PRINTF_FORMAT(1, 2);

// Ends the process with the given status (exit(status)), unless a handler is
// installed: then the handler is called, and it must not return (it throws
// or longjmps).
[[noreturn]] void fatal_exit(int status);

using fatal_exit_handler = void (*)(int status);

// Adds a function that fatal_exit calls first, before the handler or exit:
// for what must not outlive a run that ends there (temporary files).
// process_ends is false when a handler is installed (the process goes on).
void add_fatal_exit_cleanup(void (*cleanup)(bool process_ends));

// Installs a handler (nullptr restores exit); returns the previous one.
fatal_exit_handler set_fatal_exit_handler(fatal_exit_handler handler);

// The exception that throw_on_fatal_exit throws.
struct fatal_exit_called {
    int status;
};

// A ready-made handler for tests and fuzzers: throws fatal_exit_called.
void throw_on_fatal_exit(int status);

// While an object of this class lives on a thread, a fatal end on that
// thread throws picture_not_read instead of ending the run (no cleanup
// runs, no handler is called): for a run that goes on past a picture that
// cannot be read. The picture's readers release what they hold before
// they end, so unwinding from them leaves nothing behind.
class fatal_ends_skip_picture {
public:
    fatal_ends_skip_picture();
    ~fatal_ends_skip_picture();
    fatal_ends_skip_picture(const fatal_ends_skip_picture&) = delete;
    fatal_ends_skip_picture& operator=(const fatal_ends_skip_picture&) = delete;
};

// What fatal_exit throws under fatal_ends_skip_picture; its message has
// been printed.
struct picture_not_read {
    int status;
};
