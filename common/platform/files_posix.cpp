// POSIX implementation of the platform layer: names, files and directories.
#include "common/platform/platform.h"
#include "common/platform/directory_listing.h"

#include "common/platform/name_rules.h"
#include "common/sjis.h"

#include <dirent.h>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// A write past a file-size limit (ulimit -f) is an ordinary write error
// ("File too large") that the tools report, not a signal that kills them
// without a word. Set among the static initialisers of every program.
[[maybe_unused]] const bool file_size_limit_reported = [] {
    ::signal(SIGXFSZ, SIG_IGN);
    return true;
}();

// Large writes and reads go through the kernel in pieces of this size: a
// single multi-megabyte write() often takes a slow path that zeroes freshly
// allocated page-cache pages, where bounded pieces stay fast.
constexpr size_t io_chunk = size_t(128) << 10;

// The system cuts a name at a NUL byte: a path holding one names nothing.
bool holds_nul(const sys_path& path) {
    if (path.os().find('\0') == std::string::npos) return false;
    errno = ENOENT;
    return true;
}

// The path for the system's calls; "." for the current directory.
const char* os_name_of(const sys_path& path) { return path.empty() ? "." : path.os().c_str(); }

int open_retrying(const std::string& os_path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(os_path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens without waiting (O_NONBLOCK: a FIFO without a writer would hold
// open() forever), then checks what was opened. Directories are refused as on
// Windows, where the probes rely on it; other non-regular files only when
// regular_only. Reads of what is kept block as usual.
int open_for_reading(const sys_path& path, bool regular_only) {
    if (holds_nul(path)) return -1;
    int fd = open_retrying(path.os(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) return -1;
    struct stat st;
    int refusal = 0;
    if (::fstat(fd, &st) != 0)
        refusal = errno;
    else if (S_ISDIR(st.st_mode))
        refusal = EISDIR;
    else if (regular_only && !S_ISREG(st.st_mode))
        refusal = not_a_regular_file;
    if (refusal == 0) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = errno;
    }
    // A read of a FIFO that no writer has opened yet would report the end at
    // once; wait, as a reader of a pipe does, until a writer has written or
    // gone (the open itself has already returned).
    if (refusal == 0 && S_ISFIFO(st.st_mode)) {
        struct pollfd waiting{fd, POLLIN, 0};
        while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
        }
    }
    if (refusal != 0) {
        ::close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

// A directory entry that open_read would take: a regular file, or a link
// that leads to one.
bool is_regular_entry(DIR* d, const struct dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(::dirfd(d), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> arguments_as_given(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
}

bool exists(const sys_path& path) {
    struct stat st;
    return !holds_nul(path) && ::lstat(os_name_of(path), &st) == 0;
}

int open_read(const sys_path& path) { return open_for_reading(path, true); }

int open_sequential_read(const sys_path& path) { return open_for_reading(path, false); }

std::FILE* stream_of(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

int create_new(const sys_path& path) {
    if (holds_nul(path)) return -1;
    return open_retrying(path.os(), O_WRONLY | O_CREAT | O_EXCL, 0666);
}

int64_t read_fully(int fd, void* buffer, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t piece = n - done < io_chunk ? n - done : io_chunk;
        ssize_t got = ::read(fd, p + done, piece);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += size_t(got);
    }
    return int64_t(done);
}

int64_t read_fully_at(int fd, void* buffer, size_t n, uint64_t position) {
    if (position > uint64_t(INT64_MAX) || n > uint64_t(INT64_MAX) - position) return -1;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t piece = n - done < io_chunk ? n - done : io_chunk;
        ssize_t got = ::pread(fd, p + done, piece, off_t(position + done));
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
        size_t piece = n - done < io_chunk ? n - done : io_chunk;
        ssize_t put = ::write(fd, p + done, piece);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(put);
    }
    return true;
}

copy_result copy_from_file(int from_fd, uint64_t position, int to_fd, uint64_t n) {
    if (position > uint64_t(INT64_MAX) || n > uint64_t(INT64_MAX) - position)
        return copy_result::source_ended;
    // Through a buffer rather than copy_file_range: the kernel copy runs at
    // about 60 % of this speed when the source offset is not page aligned,
    // as an archive's entries mostly are, and at best matches it otherwise.
    // A quarter of a mebibyte a piece keeps both calls on their fast paths.
    constexpr size_t piece_bytes = size_t(256) << 10;
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) buffer.reset(new uint8_t[piece_bytes]);
    uint64_t done = 0;
    while (done < n) {
        size_t piece = n - done < piece_bytes ? size_t(n - done) : piece_bytes;
        int64_t got = read_fully_at(from_fd, buffer.get(), piece, position + done);
        if (got <= 0) return copy_result::source_ended;
        if (!write_fully(to_fd, buffer.get(), size_t(got))) return copy_result::write_failed;
        done += uint64_t(got);
    }
    return copy_result::ok;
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

bool is_regular_file(int fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

void expect_file_size(int fd, uint64_t bytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (fd >= 0 && bytes > 0 && bytes <= uint64_t(INT64_MAX))
        (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes));
#else
    (void)fd;
    (void)bytes;
#endif
}

bool close_checked(int fd) {
    // After close() fails with EINTR the descriptor is gone on Linux; a retry
    // could close someone else's.
    return ::close(fd) == 0 || errno == EINTR;
}

bool can_open_read(const sys_path& path) {
    struct stat st;
    return !holds_nul(path) && ::stat(path.os().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const sys_path& path) {
    struct stat st;
    return !holds_nul(path) && ::lstat(os_name_of(path), &st) == 0 && S_ISDIR(st.st_mode);
}

bool identity_of(const sys_path& path, file_identity& out) {
    struct stat st;
    if (holds_nul(path) || ::stat(os_name_of(path), &st) != 0) return false;
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    return true;
}

bool state_of(const sys_path& path, file_state& out) {
    struct stat st;
    if (holds_nul(path) || ::stat(os_name_of(path), &st) != 0) return false;
    out.identity.device = uint64_t(st.st_dev);
    out.identity.inode = uint64_t(st.st_ino);
    out.size = uint64_t(st.st_size);
    out.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool identity_at_name(const sys_path& path, file_identity& out) {
    struct stat st;
    if (holds_nul(path) || ::lstat(os_name_of(path), &st) != 0) return false;
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    return true;
}

int replacement_refusal(const sys_path& target) {
    struct stat st;
    if (holds_nul(target) || ::lstat(os_name_of(target), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if ((st.st_mode & 0222) == 0) return EACCES;
    if (::access(target.os().c_str(), W_OK) != 0 && errno == EACCES) return EACCES;
    return 0;
}

void take_permissions(int fd, const sys_path& target) {
    struct stat st;
    if (holds_nul(target) || ::lstat(os_name_of(target), &st) != 0 || !S_ISREG(st.st_mode)) return;
    (void)::fchmod(fd, st.st_mode & 0777);
}

bool rename_replacing(const sys_path& from, const sys_path& to) {
    if (holds_nul(from) || holds_nul(to)) return false;
    return ::rename(from.os().c_str(), to.os().c_str()) == 0;
}

bool open_files_may_be_replaced() { return true; }

void remove_file(const sys_path& path) {
    if (!holds_nul(path)) ::unlink(path.os().c_str());
}

uint64_t unique_number() {
    static std::atomic<uint64_t> counter{0};
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mixed = (uint64_t(::getpid()) << 40) ^ (uint64_t(now.tv_nsec) << 8) ^
                     uint64_t(now.tv_sec) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    return mixed;
}

int errno_value() { return errno; }

std::string error_text(int error_number) {
    if (error_number == not_a_regular_file) return "Not a regular file";
    return std::strerror(error_number);
}

bool make_directory(const sys_path& path) {
    return !holds_nul(path) && ::mkdir(path.os().c_str(), 0777) == 0;
}

void remove_empty_directory(const sys_path& path) {
    if (!holds_nul(path)) ::rmdir(path.os().c_str());
}

bool find_first_match(const sys_path& dir, const data_name& prefix, bool any_suffix,
                      listed_name& found) {
    const search_prefix wanted(prefix);
    if (holds_nul(dir)) return false;
    DIR* d = ::opendir(os_name_of(dir));
    if (d == nullptr) return false;
    bool any = false;
    while (struct dirent* entry = ::readdir(d)) {
        const std::string os_name = entry->d_name;
        if (os_name == "." || os_name == "..") continue;
        // Cheap rejection on the first byte before converting the name: an
        // ASCII first byte is the same in both forms.
        if (wanted.rejects_first_byte(uint8_t(os_name[0]))) continue;
        std::string name = wanted.compared_form(os_name);
        if (!wanted.matches(name, any_suffix)) continue;
        if (any && !wins_over(name, os_name, found)) continue;
        if (!is_regular_entry(d, entry)) continue;
        found = {os_name, std::move(name)};
        any = true;
    }
    ::closedir(d);
    return any;
}

bool held_under_another_name(const sys_path&, std::string&) { return false; }

bool rename_no_replace(const sys_path& from, const sys_path& to) {
    if (holds_nul(from) || holds_nul(to)) return false;
    const char* os_from = from.os().c_str();
    const char* os_to = to.os().c_str();
#ifdef SYS_renameat2
    long r = ::syscall(SYS_renameat2, AT_FDCWD, os_from, AT_FDCWD, os_to, 1u /* RENAME_NOREPLACE */);
    if (r == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
    // The file system refuses the flag: link fails on an existing target too.
    if (::link(os_from, os_to) != 0) return false;
    return ::unlink(os_from) == 0;
}

bool list_regular_files(const sys_path& dir, std::vector<std::string>& names) {
    names.clear();
    if (holds_nul(dir)) return false;
    DIR* d = ::opendir(dir.empty() ? "." : os_name_of(dir));
    if (d == nullptr) return false;
    while (struct dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Links are followed: one that leads to a file is a file here, as
        // opening it for reading would take it.
        if (can_open_read(dir.child(name, name))) names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace platform
