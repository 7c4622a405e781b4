// Last-chance fault handler: prints one line naming the fault and ends the
// process with status -2. Installed by a static initialiser in every tool.
#pragma once

#include <cstdint>

// Constant name for a structured-exception code; "Unknown exception" for
// codes outside the table. Never null.
const char* exception_name(uint32_t code);

// Prints "Unhandled exception 0x%08X at 0x%08X (%s)\n" (the address with all
// its hexadecimal digits) without stdio and calls _exit(-2).
[[noreturn]] void crash_filter(uint32_t code, uintptr_t address);
