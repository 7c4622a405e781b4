#include "common/crash_reporter.h"

#include <cstddef>
#include <cstdlib>
#include <exception>

#include "common/platform/platform.h"

#ifdef PARTSUITE_SANITIZED
// Defined only in fuzzing binaries, where the fuzzing driver links it in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) __attribute__((weak));
#endif

const char* exception_name(uint32_t code) {
    switch (code) {
        case 0x80000001: return "EXCEPTION_GUARD_PAGE";
        case 0x80000002: return "EXCEPTION_DATATYPE_MISALIGNMENT";
        case 0x80000003: return "EXCEPTION_BREAKPOINT";
        case 0x80000004: return "EXCEPTION_SINGLE_STEP";
        case 0xC0000005: return "EXCEPTION_ACCESS_VIOLATION";
        case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
        case 0xC0000008: return "EXCEPTION_INVALID_HANDLE";
        case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case 0xC0000025: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
        case 0xC0000026: return "EXCEPTION_INVALID_DISPOSITION";
        case 0xC000008C: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case 0xC000008D: return "EXCEPTION_FLT_DENORMAL_OPERAND";
        case 0xC000008E: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case 0xC000008F: return "EXCEPTION_FLT_INEXACT_RESULT";
        case 0xC0000090: return "EXCEPTION_FLT_INVALID_OPERATION";
        case 0xC0000091: return "EXCEPTION_FLT_OVERFLOW";
        case 0xC0000092: return "EXCEPTION_FLT_STACK_CHECK";
        case 0xC0000093: return "EXCEPTION_FLT_UNDERFLOW";
        case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case 0xC0000095: return "EXCEPTION_INT_OVERFLOW";
        case 0xC0000096: return "EXCEPTION_PRIV_INSTRUCTION";
        case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
        case 0xE06D7363: return "C++ exception";
        default: return "Unknown exception";
    }
}

namespace {

// A fixed buffer filled by hand: the line is built inside signal handlers,
// where neither stdio nor the heap may be used.
class line_builder {
public:
    void append(const char* text) {
        while (*text != '\0' && length_ < sizeof text_) text_[length_++] = *text++;
    }

    // All significant hexadecimal digits, upper case, padded with zeros to
    // at least min_digits.
    void append_hex(uint64_t value, int min_digits) {
        char digits[16];
        int count = 0;
        do {
            digits[count++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count < min_digits && count < 16) digits[count++] = '0';
        while (count > 0 && length_ < sizeof text_) text_[length_++] = digits[--count];
    }

    const char* data() const { return text_; }
    size_t size() const { return length_; }

private:
    char text_[160];
    size_t length_ = 0;
};

constexpr uint32_t cpp_exception_code = 0xE06D7363;
constexpr uint32_t abort_code = 0x40000015;

// std::abort from the default terminate handler would raise SIGABRT and be
// reported as an abort; an uncaught exception gets its own code instead.
// Without unwinding, the closest address the runtime hands over is the
// return address into its terminate call.
[[noreturn]] void report_terminate() {
    uintptr_t address = uintptr_t(__builtin_return_address(0));
    // std::terminate called with no exception in flight is an abort.
    uint32_t code = std::current_exception() ? cpp_exception_code : abort_code;
    crash_filter(code, address);
}

bool install_crash_filter() {
#ifdef PARTSUITE_SANITIZED
    // A fuzzing driver reports every crash itself and keeps the input that
    // caused it; it only installs handlers where none exist, so stay out.
    if (&LLVMFuzzerTestOneInput != nullptr) return false;
#endif
    platform::install_fault_handlers(&crash_filter);
    std::set_terminate(&report_terminate);
    return true;
}

// Runs among the static initialisers, before main, in every program that
// links the support library whole.
[[maybe_unused]] const bool crash_filter_installed = install_crash_filter();

}  // namespace

void crash_filter(uint32_t code, uintptr_t address) {
    line_builder line;
    line.append("Unhandled exception 0x");
    line.append_hex(code, 8);
    line.append(" at 0x");
    line.append_hex(address, 8);
    line.append(" (");
    line.append(exception_name(code));
    line.append(")\n");
    platform::write_fully(2, line.data(), line.size());
    // No exit handlers, no static destructors, no flushing of stdout.
    platform::end_process_now(-2);
}
