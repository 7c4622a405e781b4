// POSIX implementation of the platform layer: cleaning up when the process
// is asked to stop.
//
// The signal handler only writes the signal's number into a pipe; a thread
// of its own reads it and does the cleanup, which takes locks and removes
// files, neither of which a signal handler may do.
#include "common/platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

int stop_pipe[2] = {-1, -1};
void (*stop_cleanup)() = nullptr;

void note_stop_request(int signal_number) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    ssize_t put = ::write(stop_pipe[1], &number, 1);
    (void)put;  // a full pipe holds a request already
    errno = saved;
}

void wait_for_stop_request() {
    unsigned char number = 0;
    for (;;) {
        const ssize_t got = ::read(stop_pipe[0], &number, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;  // the pipe is gone: nobody can ask any more
    }
    stop_cleanup();
    // Ended by the signal itself, as the request would have ended it.
    const int signal_number = number;
    ::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal_number);
    ::_exit(128 + signal_number);
}

}  // namespace

void on_stop_request(void (*cleanup)()) {
    static std::once_flag installed;
    std::call_once(installed, [cleanup] {
        if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
        stop_cleanup = cleanup;
        try {
            std::thread(wait_for_stop_request).detach();
        } catch (const std::system_error&) {
            return;  // no thread to be had: the signals keep their default
        }
        for (int signal_number : stop_signals) {
            struct sigaction previous {};
            if (::sigaction(signal_number, nullptr, &previous) != 0 ||
                previous.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = note_stop_request;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(signal_number, &action, nullptr);
        }
    });
}

}  // namespace platform
