// Faults on purpose, in the way named by its argument, so that the tests can
// watch the crash reporter that the support library installs before main.
//
//   crash_trigger MODE [ARGS]
//
// Every mode first leaves text in the (fully buffered) standard output, which
// must never appear. Modes that fault at a known function print
// "fault site 0x<hex>\n" on standard error first: the function's address.
// Exit status 3: the fault did not end the process; 77: the mode cannot be
// made on this machine.
#ifdef _WIN32
#include <float.h>
#else
#include <fcntl.h>
#include <fenv.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "common/crash_reporter.h"

namespace {

#ifdef _WIN32
constexpr bool posix_signals = false;
#else
constexpr bool posix_signals = true;
#endif

int* volatile null_target = nullptr;
volatile int zero_divisor = 0;
volatile double zero_double = 0.0;
volatile int stop_depth = -1;
volatile size_t huge_size = SIZE_MAX - 4095;
void* volatile kept_pointer = nullptr;

void print_fault_site(const void* function) {
    std::fprintf(stderr, "fault site 0x%llx\n", (unsigned long long)(uintptr_t)function);
}

__attribute__((noinline)) void store_through_null() { *null_target = 1; }

__attribute__((noinline)) int divide_by_zero(int numerator) { return numerator / zero_divisor; }

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth == stop_depth) return 0;
    return recurse(depth + 1) + frame[0];
}

#ifdef _WIN32
// A mapped file cannot shrink on Windows; a signal cannot be sent with a
// chosen code.
int touch_shrunk_mapping() { return 77; }
void send_self(int, int) {}

// Unmasks the division-by-zero exception of the floating-point unit.
bool trap_float_divide() {
    unsigned int current = 0;
    _controlfp_s(&current, _MCW_EM & ~unsigned(_EM_ZERODIVIDE), _MCW_EM);
    return true;
}
#else
bool trap_float_divide() { return feenableexcept(FE_DIVBYZERO) != -1; }

int touch_shrunk_mapping() {
    char name[] = "crash_trigger_mapping_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return 77;
    unlink(name);
    const size_t size = 8192;
    std::string content(size, 'm');
    if (write(fd, content.data(), size) != ssize_t(size)) return 77;
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return 77;
    if (ftruncate(fd, 0) != 0) return 77;
    (void)static_cast<volatile char*>(mapping)[0];
    return 3;
}

// A signal with a chosen si_code, sent to this process as the kernel would
// send it for a fault (the kernel allows any si_code to oneself).
void send_self(int signal_number, int signal_code) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = signal_number;
    info.si_code = signal_code;
    syscall(SYS_rt_sigqueueinfo, getpid(), signal_number, &info);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODE [ARGS]\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    std::printf("buffered text that a crash must not write out");

    if (mode == "null") {
        print_fault_site((const void*)&store_through_null);
        store_through_null();
    } else if (mode == "divide") {
        print_fault_site((const void*)&divide_by_zero);
        return divide_by_zero(argc);
    } else if (mode == "recurse") {
        print_fault_site((const void*)&recurse);
        return recurse(0);
    } else if (mode == "throw") {
        throw std::runtime_error("nobody catches this");
    } else if (mode == "bad_alloc") {
        kept_pointer = ::operator new(huge_size);
    } else if (mode == "terminate") {
        std::terminate();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "illegal") {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("ud2");
#elif defined(__aarch64__)
        asm volatile(".inst 0x00000000");
#else
        return 77;
#endif
    } else if (mode == "breakpoint") {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("int3");
#elif defined(__aarch64__)
        asm volatile("brk #0");
#else
        return 77;
#endif
    } else if (mode == "float_divide") {
        if (!trap_float_divide()) return 77;
        volatile double result = 1.0 / zero_double;
        (void)result;
    } else if (mode == "shrunk_mapping") {
        return touch_shrunk_mapping();
    } else if (mode == "signal" && argc == 4) {
        if (!posix_signals) return 77;
        send_self(std::atoi(argv[2]), std::atoi(argv[3]));
    } else if (mode == "report" && argc == 4) {
        crash_filter(uint32_t(std::strtoul(argv[2], nullptr, 16)),
                     uintptr_t(std::strtoull(argv[3], nullptr, 16)));
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    return 3;
}
