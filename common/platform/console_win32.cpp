// Win32 implementation of the platform layer: the console window that stays
// open until Enter (common/platform/console_hold.h says when).
//
// The facts are taken among the static initialisers, before main: whether
// the console was made for this program alone and whether standard input
// reads it, and where the console's cursor stands. An exit handler then
// looks at the cursor again and, when the program printed, shows the prompt
// and waits. Exit handlers run on every ordinary end: a return from main and
// std::exit (the fatal-error path) alike. A crash ends the process at once
// through the crash reporter (TerminateProcess), and a stop request
// (Ctrl-C, the window closing) through ExitProcess, which runs no exit
// handler; neither waits.
#include "common/platform/console_hold.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

namespace platform {

namespace {

// Under Wine, ntdll exports its version.
bool running_under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether the process runs where a person sees its windows. A service, or a
// scheduled task run whether its user is logged on or not, may get a console
// of its own too, on a window station no one sees: a wait there would never
// end.
bool on_visible_window_station() {
    USEROBJECTFLAGS flags{};
    return ::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                       nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// No other process is attached to the console: the system made it for this
// program, as it does for one started from Explorer (a file dropped on it, a
// double click). A command prompt or a script shares its console with the
// programs it starts, so the count is two or more there. The console must
// also be where someone can answer it. Wine gives a program started from a
// Unix terminal a console of its own too, bound to the terminal and with a
// window that never shows; under Wine the window must be visible as well (a
// console window of Wine's own), or every program run there from a shell
// would wait. On Windows the window is not asked about: in Windows Terminal
// the console's window is a hidden stand-in.
bool console_of_its_own() {
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) != 1) return false;
    if (!on_visible_window_station()) return false;
    if (!running_under_wine()) return true;
    HWND window = ::GetConsoleWindow();
    return window != nullptr && ::IsWindowVisible(window);
}

struct console_at_start {
    HANDLE input = nullptr;
    // The console's screen buffer itself (CONOUT$), whichever of the
    // standard streams reaches it and even when they are redirected: what
    // it shows is what the user would lose.
    HANDLE screen = nullptr;
    COORD cursor{};
};
console_at_start at_start;

// Whether the program printed: anything written to the console moves its
// cursor. A console made for the program starts with the cursor at the top
// left, and output that fills the buffer leaves it on the bottom line, so
// only output that ends exactly where it began (text on the first line and
// then "\r") would go unnoticed; the programs print whole lines.
bool printed_since_start(const CONSOLE_SCREEN_BUFFER_INFO& now) {
    return now.dwCursorPosition.X != at_start.cursor.X || now.dwCursorPosition.Y != at_start.cursor.Y;
}

void write_to_screen(const std::wstring& text) {
    DWORD written = 0;
    ::WriteConsoleW(at_start.screen, text.data(), DWORD(text.size()), &written, nullptr);
}

// Waits until a line ends (Enter), the input fails or the read is cut short
// (Ctrl-C, whose handler ends the process).
void wait_for_enter() {
    // Keys pressed while the program ran are not an answer to the prompt.
    ::FlushConsoleInputBuffer(at_start.input);
    DWORD mode = 0;
    if (::GetConsoleMode(at_start.input, &mode))
        ::SetConsoleMode(at_start.input,
                         mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    wchar_t buffer[64];
    for (;;) {
        DWORD n = 0;
        if (!::ReadConsoleW(at_start.input, buffer, DWORD(std::size(buffer)), &n, nullptr) || n == 0)
            return;
        if (std::wmemchr(buffer, L'\r', n) != nullptr || std::wmemchr(buffer, L'\n', n) != nullptr)
            return;
    }
}

void hold_at_exit() {
    // What the C streams still buffer goes out first: it counts as printed,
    // and it belongs above the prompt.
    std::fflush(nullptr);
    CONSOLE_SCREEN_BUFFER_INFO now;
    if (!::GetConsoleScreenBufferInfo(at_start.screen, &now)) return;
    // The console and input facts held at start: nothing was registered
    // otherwise.
    if (!should_hold_console(true, true, printed_since_start(now))) return;
    std::wstring prompt(hold_prompt, hold_prompt + std::strlen(hold_prompt));
    // On a line of its own, after output that did not end its last line.
    if (now.dwCursorPosition.X != 0) prompt = L"\r\n" + prompt;
    write_to_screen(prompt);
    wait_for_enter();
}

bool register_hold() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool input_is_console =
        input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode) != 0;
    // Neither fact changes while the program runs: when one is missing,
    // nothing the program prints could make it wait.
    if (!should_hold_console(console_of_its_own(), input_is_console, true)) return false;
    HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return false;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(screen, &info)) {
        ::CloseHandle(screen);
        return false;
    }
    at_start.input = input;
    at_start.screen = screen;
    at_start.cursor = info.dwCursorPosition;
    return std::atexit(&hold_at_exit) == 0;
}

// Runs among the static initialisers, before main, in every program that
// links the support library whole.
[[maybe_unused]] const bool hold_registered = register_hold();

}  // namespace

}  // namespace platform
