// Win32 implementation of the platform layer: the last-chance fault handlers.
//
// The unhandled-exception filter receives every structured exception that
// nothing handled, with its own code and address. A stack overflow may never
// get there (no stack is left to run the filter on; under Wine it does not
// arrive at all): a vectored handler sees it first and hands it to a thread
// started beforehand, whose stack is intact. abort() raises SIGABRT in the C
// runtime, which is no structured exception: a signal handler reports it.
#include "common/platform/platform.h"

#include <windows.h>

#include <csignal>

namespace platform {

namespace {

fault_reporter active_reporter = nullptr;

constexpr uint32_t abort_code = 0x40000015;

// The overflow handed from the faulting thread to the reporting one.
HANDLE overflow_event = nullptr;
volatile uintptr_t overflow_address = 0;

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    active_reporter(uint32_t(record->ExceptionCode), uintptr_t(record->ExceptionAddress));
    return EXCEPTION_EXECUTE_HANDLER;  // not reached: the reporter ends the process
}

LONG WINAPI on_first_chance_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    overflow_address = uintptr_t(record->ExceptionAddress);
    ::SetEvent(overflow_event);
    // The reporter ends the process from its own thread; this one waits.
    for (;;) ::Sleep(INFINITE);
}

DWORD WINAPI overflow_reporter_thread(void*) {
    ::WaitForSingleObject(overflow_event, INFINITE);
    active_reporter(uint32_t(EXCEPTION_STACK_OVERFLOW), overflow_address);
    return 0;
}

void on_abort_signal(int) { active_reporter(abort_code, uintptr_t(__builtin_return_address(0))); }

}  // namespace

void install_fault_handlers(fault_reporter reporter) {
    active_reporter = reporter;
    // No error dialog boxes: a fault is reported on standard error.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(&on_unhandled_exception);
    overflow_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overflow_event != nullptr) {
        // A small stack: the thread only formats and writes one line.
        HANDLE thread = ::CreateThread(nullptr, 64 * 1024, &overflow_reporter_thread, nullptr,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread != nullptr) {
            ::CloseHandle(thread);
            ::AddVectoredExceptionHandler(1, &on_first_chance_exception);
        }
    }
    std::signal(SIGABRT, &on_abort_signal);
}

void end_process_now(int status) {
    // ExitProcess and _exit would flush the C runtime's buffers under Wine.
    ::TerminateProcess(::GetCurrentProcess(), UINT(status));
    for (;;) ::Sleep(INFINITE);
}

}  // namespace platform
