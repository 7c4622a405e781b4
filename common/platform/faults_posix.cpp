// POSIX implementation of the platform layer: the last-chance fault handlers.
#include "common/platform/platform.h"

#include <signal.h>
#include <ucontext.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

fault_reporter active_reporter = nullptr;

// Static, so that it exists before any fault and costs nothing to set up.
// Far more than a kernel signal frame (a few KiB even with AVX-512 state)
// plus the reporter's small frame.
alignas(64) unsigned char alternate_signal_stack[64 * 1024];

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};

// A segmentation fault this close to the stack pointer is the stack running
// into its guard area: a push, a call or a new frame's first store. Wild
// pointers into the stack's neighbourhood are far rarer than overflows.
constexpr uintptr_t stack_overflow_reach = 64 * 1024;

struct interrupted_state {
    uintptr_t instruction = 0;
    uintptr_t stack = 0;
};

interrupted_state state_of(const void* context) {
    interrupted_state state;
    if (context == nullptr) return state;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    state.instruction = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    state.stack = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    state.instruction = uintptr_t(uc->uc_mcontext.gregs[REG_EIP]);
    state.stack = uintptr_t(uc->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    state.instruction = uintptr_t(uc->uc_mcontext.pc);
    state.stack = uintptr_t(uc->uc_mcontext.sp);
#else
    (void)uc;
#endif
    return state;
}

bool is_stack_overflow(const siginfo_t* info, uintptr_t stack_pointer) {
    // si_code <= 0: sent by a process (kill, sigqueue); si_addr means nothing.
    if (info->si_code <= 0 || stack_pointer == 0) return false;
    uintptr_t address = uintptr_t(info->si_addr);
    uintptr_t low = stack_pointer > stack_overflow_reach ? stack_pointer - stack_overflow_reach : 0;
    return address >= low && address - low <= 2 * stack_overflow_reach;
}

uint32_t arithmetic_fault_code(int signal_code) {
    switch (signal_code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        // Unclassified by the kernel, or sent by a process: the generic
        // floating-point fault.
        default: return 0xC0000090;
    }
}

uint32_t fault_code(int signal_number, const siginfo_t* info, uintptr_t stack_pointer) {
    switch (signal_number) {
        case SIGSEGV:
            return is_stack_overflow(info, stack_pointer) ? 0xC00000FD : 0xC0000005;
        case SIGBUS:
            return info->si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        case SIGFPE:
            return arithmetic_fault_code(info->si_code);
        case SIGILL:
            return (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) ? 0xC0000096
                                                                                : 0xC000001D;
        case SIGTRAP:
            return info->si_code == TRAP_TRACE ? 0x80000004 : 0x80000003;
        default:  // SIGABRT: what Windows reports for abort()
            return 0x40000015;
    }
}

void on_fault_signal(int signal_number, siginfo_t* info, void* context) {
    interrupted_state state = state_of(context);
    active_reporter(fault_code(signal_number, info, state.stack), state.instruction);
}

#ifdef PARTSUITE_SANITIZED
bool has_handler(int signal_number) {
    struct sigaction current;
    if (::sigaction(signal_number, nullptr, &current) != 0) return false;
    if (current.sa_flags & SA_SIGINFO) return current.sa_sigaction != nullptr;
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}
#endif

// Keeps an alternate stack that someone else (a sanitizer runtime) set up.
void ensure_alternate_signal_stack() {
    stack_t current;
    if (::sigaltstack(nullptr, &current) != 0) return;
    if ((current.ss_flags & SS_DISABLE) == 0) return;
    stack_t own{};
    own.ss_sp = alternate_signal_stack;
    own.ss_size = sizeof alternate_signal_stack;
    own.ss_flags = 0;
    ::sigaltstack(&own, nullptr);
}

}  // namespace

void install_fault_handlers(fault_reporter reporter) {
    active_reporter = reporter;
    ensure_alternate_signal_stack();

    struct sigaction action{};
    action.sa_sigaction = on_fault_signal;
    // SA_RESETHAND: a fault inside the reporter itself ends the process by
    // the default action instead of looping. The other fault signals stay
    // blocked meanwhile, so the reporter runs at most once.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal_number : fault_signals) sigaddset(&action.sa_mask, signal_number);

    for (int signal_number : fault_signals) {
#ifdef PARTSUITE_SANITIZED
        if (has_handler(signal_number)) continue;
#endif
        ::sigaction(signal_number, &action, nullptr);
    }
}

void end_process_now(int status) { std::_Exit(status); }

}  // namespace platform
