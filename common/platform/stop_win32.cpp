// Win32 implementation of the platform layer: cleaning up when the process
// is asked to stop. The system runs the console control handler on a thread
// of its own, so the cleanup may take locks there.
#include "common/platform/platform.h"

#include <windows.h>

#include <mutex>

namespace platform {

namespace {

void (*stop_cleanup)() = nullptr;

BOOL WINAPI handle_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    stop_cleanup();
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void on_stop_request(void (*cleanup)()) {
    static std::once_flag installed;
    std::call_once(installed, [cleanup] {
        stop_cleanup = cleanup;
        ::SetConsoleCtrlHandler(handle_console_event, TRUE);
    });
}

}  // namespace platform
