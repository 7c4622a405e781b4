// POSIX implementation of the platform layer.
#include "common/platform.h"

#include "common/path_helpers.h"
#include "common/sjis.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Opens, then refuses directories: Linux lets open(O_RDONLY) succeed on a
// directory, Windows does not, and the probes rely on the Windows behaviour.
int open_refusing_directories(const std::string& path, int flags, mode_t mode) {
    std::string os_path = to_os_path(path);
    int fd;
    do {
        fd = ::open(os_path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

uint8_t ascii_upper(uint8_t b) { return (b >= 'a' && b <= 'z') ? uint8_t(b - 32) : b; }

// Positions of the pattern bytes that are wildcards (a "*" that is not the
// second byte of a double-byte character).
std::vector<bool> wildcard_positions(const std::string& pattern) {
    std::vector<bool> wild(pattern.size(), false);
    for (size_t i = 0; i < pattern.size(); ++i) {
        uint8_t b = uint8_t(pattern[i]);
        if (is_sjis_lead_byte(b) && i + 1 < pattern.size()) {
            ++i;
            continue;
        }
        if (b == '*') wild[i] = true;
    }
    return wild;
}

// Iterative wildcard match with single-star backtracking: linear in practice.
bool wildcard_match(const std::string& pattern, const std::vector<bool>& wild,
                    const std::string& name) {
    size_t p = 0, n = 0;
    size_t star_p = std::string::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && wild[p]) {
            star_p = p++;
            star_n = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star_p != std::string::npos) {
            p = star_p + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && wild[p]) ++p;
    return p == pattern.size();
}

bool name_order_less(const std::string& a, const std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        uint8_t ua = ascii_upper(uint8_t(a[i])), ub = ascii_upper(uint8_t(b[i]));
        if (ua != ub) return ua < ub;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // ties after upper-casing: raw byte order
}

}  // namespace

std::string to_os_path(const std::string& name) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t b = uint8_t(out[i]);
        if (is_sjis_lead_byte(b) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (b == 0x5C) out[i] = '/';
    }
    return out;
}

int open_read(const std::string& path) { return open_refusing_directories(path, O_RDONLY, 0); }

int open_write_truncate(const std::string& path) {
    return open_refusing_directories(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

int64_t read_fully(int fd, void* buffer, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += size_t(got);
    }
    return int64_t(done);
}

bool write_fully(int fd, const void* buffer, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(put);
    }
    return true;
}

bool seek_to(int fd, uint64_t position) {
    if (position > uint64_t(INT64_MAX)) return false;
    return ::lseek(fd, off_t(position), SEEK_SET) == off_t(position);
}

int64_t file_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

void close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

bool can_open_read(const std::string& path) {
    int fd = open_read(path);
    if (fd < 0) return false;
    close_file(fd);
    return true;
}

int errno_value() { return errno; }

std::string error_text(int error_number) { return std::strerror(error_number); }

bool map_file_readonly(const std::string& path, const uint8_t*& data, uint64_t& size) {
    data = nullptr;
    size = 0;
    int fd = open_read(path);
    if (fd < 0) return false;
    int64_t length = file_size(fd);
    if (length < 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    if (length == 0) {
        ::close(fd);
        return true;
    }
    void* view = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, fd, 0);
    int saved = errno;
    ::close(fd);  // the mapping stays valid without the descriptor
    if (view == MAP_FAILED) {
        errno = saved;
        return false;
    }
    data = static_cast<const uint8_t*>(view);
    size = uint64_t(length);
    return true;
}

void make_directory(const std::string& path) { ::mkdir(to_os_path(path).c_str(), 0777); }

std::string find_first_match(const std::string& pattern) {
    size_t last_sep = last_separator_sjis(pattern);
    std::string dir = last_sep == std::string::npos ? "." : pattern.substr(0, last_sep + 1);
    std::string file_pattern =
        last_sep == std::string::npos ? pattern : pattern.substr(last_sep + 1);

    // Letters compare without regard to case, double-byte characters exactly.
    std::string folded_pattern = to_lower_sjis(file_pattern);
    std::vector<bool> wild = wildcard_positions(file_pattern);

    DIR* d = ::opendir(to_os_path(dir).c_str());
    if (d == nullptr) return std::string();
    std::string best;
    bool found = false;
    while (struct dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!wildcard_match(folded_pattern, wild, to_lower_sjis(name))) continue;
        if (!found || name_order_less(name, best)) {
            best = name;
            found = true;
        }
    }
    ::closedir(d);
    return best;
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    std::string os_from = to_os_path(from), os_to = to_os_path(to);
#ifdef SYS_renameat2
    long r = ::syscall(SYS_renameat2, AT_FDCWD, os_from.c_str(), AT_FDCWD, os_to.c_str(),
                       1u /* RENAME_NOREPLACE */);
    if (r == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
    // The file system refuses the flag: link fails on an existing target too.
    if (::link(os_from.c_str(), os_to.c_str()) != 0) return false;
    return ::unlink(os_from.c_str()) == 0;
}

bool code_point_to_cp932(uint32_t code_point, std::string& out) {
    static iconv_t converter = ::iconv_open("CP932", "UTF-32LE");
    if (converter == iconv_t(-1)) return false;
    if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return false;
    char in_bytes[4] = {char(code_point & 0xFF), char((code_point >> 8) & 0xFF),
                        char((code_point >> 16) & 0xFF), char(code_point >> 24)};
    char out_bytes[8];
    char* in_ptr = in_bytes;
    char* out_ptr = out_bytes;
    size_t in_left = 4, out_left = sizeof out_bytes;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    size_t r = ::iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    if (r == size_t(-1) || in_left != 0) {
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        return false;
    }
    out.assign(out_bytes, size_t(out_ptr - out_bytes));
    return true;
}

// --- Fault handlers (crash reporter) are added below this line. ---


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

}  // namespace platform
