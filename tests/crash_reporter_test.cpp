// The crash reporter: its name table, the exact line it prints, the code each
// real fault and each fault signal arrives as, and its presence in the tools.
//
// Faults happen in child processes (crash_trigger, the tools). In sanitized
// builds the sanitizer runtime keeps the signals it handles (with its default
// options: SIGSEGV, SIGBUS, SIGFPE) and reports them itself; there the tests
// expect its report instead of the reporter's line (UndefinedBehaviorSanitizer
// may report the undefined operation before it faults). SIGILL, SIGTRAP,
// SIGABRT and uncaught exceptions still reach the reporter.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/crash_reporter.h"
#include "support/test_helpers.h"

namespace {

#ifdef PARTSUITE_SANITIZED
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

constexpr int crash_status = 254;  // _exit(-2) as the shell sees it

std::string trigger_path() { return std::string(TEST_PROGRAMS_DIR) + "/crash_trigger"; }

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

struct crash_report {
    bool has_site = false;
    uint64_t site = 0;  // address of the faulting function, when printed
    uint32_t code = 0;
    std::string address_digits;
    uint64_t address = 0;
    std::string name;
};

// Takes a run of upper-case hexadecimal digits (lower-case when lower is set)
// of min to max digits at pos.
bool take_hex(const std::string& text, size_t& pos, size_t min, size_t max, bool lower,
              std::string& digits) {
    size_t start = pos;
    while (pos < text.size() && pos - start < max &&
           (std::isdigit(uint8_t(text[pos])) ||
            (text[pos] >= (lower ? 'a' : 'A') && text[pos] <= (lower ? 'f' : 'F'))))
        ++pos;
    digits = text.substr(start, pos - start);
    return digits.size() >= min;
}

bool take(const std::string& text, size_t& pos, const std::string& literal) {
    if (text.compare(pos, literal.size(), literal) != 0) return false;
    pos += literal.size();
    return true;
}

// Standard error of a crashed trigger: at most the "fault site" line, then
// exactly one crash line and nothing else.
bool parse_report(const std::string& err, crash_report& report) {
    size_t pos = 0;
    std::string digits;
    if (take(err, pos, "fault site 0x")) {
        if (!take_hex(err, pos, 1, 16, true, digits) || !take(err, pos, "\n")) return false;
        report.has_site = true;
        report.site = std::stoull(digits, nullptr, 16);
    }
    if (!take(err, pos, "Unhandled exception 0x") || !take_hex(err, pos, 8, 8, false, digits))
        return false;
    report.code = uint32_t(std::stoul(digits, nullptr, 16));
    if (!take(err, pos, " at 0x") || !take_hex(err, pos, 8, 16, false, report.address_digits))
        return false;
    report.address = std::stoull(report.address_digits, nullptr, 16);
    if (!take(err, pos, " (")) return false;
    size_t close = err.find(')', pos);
    if (close == std::string::npos || close == pos) return false;
    report.name = err.substr(pos, close - pos);
    if (report.name.find_first_of("(\n") != std::string::npos) return false;
    pos = close;
    return take(err, pos, ")\n") && pos == err.size();
}

// AddressSanitizer's report of a deadly signal, or UndefinedBehaviorSanitizer's
// of the undefined operation that would have faulted.
bool has_sanitizer_report(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos;
}

void expect_sanitizer_report(const run_result& result) {
    EXPECT_TRUE(has_sanitizer_report(result.err)) << result.err;
    EXPECT_EQ(result.err.find("Unhandled exception"), std::string::npos) << result.err;
    EXPECT_NE(result.status, crash_status);
    EXPECT_NE(result.status, 0);
}

TEST(ExceptionName, EveryTableCodeAndUnknownCodes) {
    const struct {
        uint32_t code;
        const char* name;
    } table[] = {
        {0x80000001, "EXCEPTION_GUARD_PAGE"},
        {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
        {0x80000003, "EXCEPTION_BREAKPOINT"},
        {0x80000004, "EXCEPTION_SINGLE_STEP"},
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
        {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
        {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
        {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
        {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
        {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
        {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
        {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
        {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
        {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
        {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
        {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
        {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
        {0xE06D7363, "C++ exception"},
        // Outside the table: neighbours of table codes, the abort code, extremes.
        {0x00000000, "Unknown exception"},
        {0x80000000, "Unknown exception"},
        {0xC0000007, "Unknown exception"},
        {0xC00000FC, "Unknown exception"},
        {0x40000015, "Unknown exception"},
        {0xE06D7364, "Unknown exception"},
        {0xFFFFFFFF, "Unknown exception"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(hex32(row.code));
        const char* name = exception_name(row.code);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.name);
    }
}

TEST(CrashFilter, PrintsTheExactLineWithAllAddressDigitsAndEndsWithMinusTwo) {
    const struct {
        const char* code;
        const char* address;
        const char* line;
    } cases[] = {
        {"C0000005", "1234", "Unhandled exception 0xC0000005 at 0x00001234 (EXCEPTION_ACCESS_VIOLATION)\n"},
        {"0", "0", "Unhandled exception 0x00000000 at 0x00000000 (Unknown exception)\n"},
        {"E06D7363", "123456789", "Unhandled exception 0xE06D7363 at 0x123456789 (C++ exception)\n"},
        {"c00000fd", "ffffffffffffffff",
         "Unhandled exception 0xC00000FD at 0xFFFFFFFFFFFFFFFF (EXCEPTION_STACK_OVERFLOW)\n"},
        {"40000015", "5581A2B3C4D0", "Unhandled exception 0x40000015 at 0x5581A2B3C4D0 (Unknown exception)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        run_result result = run_program(trigger_path(), {"report", c.code, c.address});
        EXPECT_EQ(result.err, c.line);
        EXPECT_EQ(result.status, crash_status);
        EXPECT_EQ(result.out, "");
    }
}

// Real faults, each made the way a tool could make it.
TEST(CrashFilter, RealFaultsArriveWithTheirCodeAndTheFaultingInstruction) {
    const struct {
        const char* mode;
        uint32_t code;
        const char* name;
        uint64_t site_reach;      // reported address lies within this of the fault site
        bool left_to_sanitizer;   // the sanitizer runtime reports it in sanitized builds
    } faults[] = {
        {"null", 0xC0000005, "EXCEPTION_ACCESS_VIOLATION", 64, true},
        {"divide", 0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO", 64, true},
        {"recurse", 0xC00000FD, "EXCEPTION_STACK_OVERFLOW", 256, true},
        {"shrunk_mapping", 0xC0000006, "EXCEPTION_IN_PAGE_ERROR", 0, true},
        {"float_divide", 0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO", 0, true},
        // ASan reports an impossible allocation itself instead of throwing.
        {"bad_alloc", 0xE06D7363, "C++ exception", 0, true},
        {"throw", 0xE06D7363, "C++ exception", 0, false},
        {"terminate", 0x40000015, "Unknown exception", 0, false},
        {"abort", 0x40000015, "Unknown exception", 0, false},
        {"illegal", 0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION", 0, false},
        {"breakpoint", 0x80000003, "EXCEPTION_BREAKPOINT", 0, false},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.mode);
        run_result result = run_program(trigger_path(), {fault.mode});
        if (result.status == 77) continue;  // this machine cannot make the fault
        // Whoever reports the fault, the buffered standard output is lost.
        EXPECT_EQ(result.out, "");
        if (sanitized_build && fault.left_to_sanitizer) {
            expect_sanitizer_report(result);
            continue;
        }
        EXPECT_EQ(result.status, crash_status);
        crash_report report;
        ASSERT_TRUE(parse_report(result.err, report)) << result.err;
        EXPECT_EQ(hex32(report.code), hex32(fault.code));
        EXPECT_EQ(report.name, fault.name);
        EXPECT_NE(report.address, 0u);
        EXPECT_EQ(report.has_site, fault.site_reach != 0);
        if (fault.site_reach != 0) {
            // The instruction pointer, not the faulting data address (0 for
            // the null store) nor the function's entry alone.
            EXPECT_GE(report.address, report.site);
            EXPECT_LT(report.address, report.site + fault.site_reach);
        }
    }
}

// Every signal code the kernel reports for a fault, delivered as the kernel
// delivers it.
TEST(CrashFilter, FaultSignalsMapOntoExceptionCodes) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no signals with a chosen si_code (the structured exceptions are checked by RealFaultsArriveWithTheirCodeAndTheFaultingInstruction)";
#else
    const struct {
        int signal_number;
        int signal_code;
        uint32_t code;
    } signals[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGSEGV, SEGV_ACCERR, 0xC0000005},
        {SIGBUS, BUS_ADRALN, 0x80000002},   {SIGBUS, BUS_ADRERR, 0xC0000006},
        {SIGBUS, BUS_OBJERR, 0xC0000006},   {SIGFPE, FPE_INTDIV, 0xC0000094},
        {SIGFPE, FPE_INTOVF, 0xC0000095},   {SIGFPE, FPE_FLTDIV, 0xC000008E},
        {SIGFPE, FPE_FLTOVF, 0xC0000091},   {SIGFPE, FPE_FLTUND, 0xC0000093},
        {SIGFPE, FPE_FLTRES, 0xC000008F},   {SIGFPE, FPE_FLTINV, 0xC0000090},
        {SIGFPE, FPE_FLTSUB, 0xC000008C},   {SIGFPE, SI_USER, 0xC0000090},
        {SIGILL, ILL_PRVOPC, 0xC0000096},   {SIGILL, ILL_PRVREG, 0xC0000096},
        {SIGILL, ILL_ILLOPC, 0xC000001D},   {SIGILL, ILL_ILLOPN, 0xC000001D},
        {SIGTRAP, TRAP_TRACE, 0x80000004},  {SIGTRAP, TRAP_BRKPT, 0x80000003},
        {SIGABRT, SI_USER, 0x40000015},
    };
    for (const auto& s : signals) {
        std::string signal_number = std::to_string(s.signal_number);
        std::string signal_code = std::to_string(s.signal_code);
        SCOPED_TRACE("signal " + signal_number + " code " + signal_code);
        run_result result = run_program(trigger_path(), {"signal", signal_number, signal_code});
        EXPECT_EQ(result.out, "");
        bool hardware_fault =
            s.signal_number == SIGSEGV || s.signal_number == SIGBUS || s.signal_number == SIGFPE;
        if (sanitized_build && hardware_fault) {
            expect_sanitizer_report(result);
            continue;
        }
        EXPECT_EQ(result.status, crash_status);
        crash_report report;
        ASSERT_TRUE(parse_report(result.err, report)) << result.err;
        EXPECT_EQ(hex32(report.code), hex32(s.code));
        EXPECT_EQ(report.name, exception_name(s.code));
    }
#endif
}

// --- The tools ---------------------------------------------------------------

#ifndef _WIN32
struct finished_child {
    int status = -1;   // as the shell sees it, 128 + signal when killed
    std::string err;   // standard error after the filler
};

struct process_status {
    char state = '?';
    unsigned long long caught = 0;   // signals with a handler
    unsigned long long pending = 0;  // signals not yet taken, thread or process
};

bool read_process_status(pid_t pid, process_status& status) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    if (!file) return false;
    std::string line;
    bool have_state = false, have_caught = false;
    while (std::getline(file, line)) {
        auto field = [&](const char* name) { return line.rfind(name, 0) == 0; };
        auto mask = [&](size_t skip) { return std::stoull(line.substr(skip), nullptr, 16); };
        if (field("State:")) {
            std::istringstream in(line.substr(6));
            in >> status.state;
            have_state = true;
        } else if (field("SigCgt:")) {
            status.caught = mask(7);
            have_caught = true;
        } else if (field("SigPnd:") || field("ShdPnd:")) {
            status.pending |= mask(7);
        }
    }
    return have_state && have_caught;
}

// Polls the child's status until ready says yes; false when it vanished or
// the time ran out.
template <typename Condition>
bool wait_for_status(pid_t pid, Condition ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        process_status status;
        if (!read_process_status(pid, status)) return false;
        if (ready(status)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Runs the tool without an argument with its standard error a pipe that is
// already full: the banner's write blocks main, after start-up has run. Then
// sends the signal, drains the pipe and returns what followed the filler.
finished_child signal_tool_blocked_in_main(const std::string& tool, int signal_number) {
    finished_child finished;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return finished;
    }
    size_t filler = 0;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::vector<char> chunk(4096, 'f');
    for (size_t size : {chunk.size(), size_t(1)}) {
        ssize_t put;
        while ((put = write(fds[1], chunk.data(), size)) > 0) filler += size_t(put);
    }
    fcntl(fds[1], F_SETFL, 0);  // the child's writes must block

    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(fds[1], 2);
        execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);

    const unsigned long long signal_bit = 1ull << (signal_number - 1);
    bool blocked = wait_for_status(pid, [&](const process_status& status) {
        return status.state == 'S' && (status.caught & signal_bit) != 0;
    });
    EXPECT_TRUE(blocked) << tool << " never blocked in main with the signal caught";
    kill(pid, blocked ? signal_number : SIGKILL);
    // Draining before the signal is taken could let the banner's write
    // finish first; once taken, that write has been abandoned.
    wait_for_status(pid, [&](const process_status& status) {
        return (status.pending & signal_bit) == 0;
    });

    std::string all;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) all.append(buffer, size_t(got));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) finished.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) finished.status = 128 + WTERMSIG(wstatus);
    EXPECT_GE(all.size(), filler);
    if (all.size() >= filler) finished.err = all.substr(filler);
    return finished;
}

#endif

TEST(CrashFilter, EveryToolHasTheReporterInstalledBeforeMain) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no signals to send to a running tool";
#else
    const struct {
        int signal_number;
        uint32_t code;
    } signals[] = {{SIGSEGV, 0xC0000005}, {SIGABRT, 0x40000015}};
    for (const char* tool : {"packsplit", "partweld", "deltaweld"}) {
        for (const auto& s : signals) {
            SCOPED_TRACE(std::string(tool) + " signal " + std::to_string(s.signal_number));
            finished_child finished = signal_tool_blocked_in_main(tool_path(tool), s.signal_number);
            if (sanitized_build && s.signal_number == SIGSEGV) {
                EXPECT_TRUE(has_sanitizer_report(finished.err)) << finished.err;
                EXPECT_EQ(finished.err.find("Unhandled exception"), std::string::npos);
                continue;
            }
            EXPECT_EQ(finished.status, crash_status);
            crash_report report;
            ASSERT_TRUE(parse_report(finished.err, report)) << finished.err;
            EXPECT_EQ(hex32(report.code), hex32(s.code));
            EXPECT_EQ(report.name, exception_name(s.code));
            EXPECT_NE(report.address, 0u);
        }
    }
#endif
}

}  // namespace
