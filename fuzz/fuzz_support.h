// Shared pieces of the fuzz targets: fatal ends unwind instead of ending the
// fuzzer's process, and inputs that the code under test reads from a path
// are written to a per-process scratch file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Runs body with the fatal-exit path turned into an exception that is
// caught here; standard output and error are silenced for the call.
void run_catching_fatal(const std::function<void()>& body);

// A per-process scratch directory (made with a unique name on first use)
// that the fuzz target may make its current directory; emptied by
// clear_scratch_dir, and removed when the process exits normally.
const std::string& scratch_dir();
void clear_scratch_dir();

// Writes data to <scratch file>.<extension> and returns its path.
std::string write_input_file(const uint8_t* data, size_t size, const std::string& extension);

// Reads one byte of every page of a buffer and its last byte, so that the
// sanitizers check that a reader's claimed size is really there.
void touch_every_page(const uint8_t* data, size_t size);
