// POSIX implementation of the platform layer: names, files and directories.
#include "common/platform.h"

#include "common/platform_names.h"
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

// The system's name of a file that should already exist: the UTF-8 form,
// unless only the bytes as they stand name something (a Shift_JIS byte name
// left by another tool). When both exist the UTF-8 one wins.
std::string existing_os_path(const std::string& name) {
    std::string raw = separators_as_slashes(name);
    std::string utf8;
    if (!cp932_to_utf8(raw, utf8) || utf8 == raw) return raw;
    struct stat st;
    if (::lstat(utf8.c_str(), &st) == 0 || ::lstat(raw.c_str(), &st) != 0) return utf8;
    return raw;
}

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
int open_for_reading(const std::string& path, bool regular_only) {
    int fd = open_retrying(existing_os_path(path), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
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

uint8_t ascii_lower(uint8_t b) { return (b >= 'A' && b <= 'Z') ? uint8_t(b + 32) : b; }

// A directory entry that open_read would take: a regular file, or a link
// that leads to one.
bool is_regular_entry(DIR* d, const struct dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(::dirfd(d), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string to_os_path(const std::string& name) {
    std::string with_slashes = separators_as_slashes(name);
    std::string utf8;
    return cp932_to_utf8(with_slashes, utf8) ? utf8 : with_slashes;
}

std::string name_from_os(const std::string& os_name) { return tools_form(os_name); }

int open_read(const std::string& path) { return open_for_reading(path, true); }

int open_sequential_read(const std::string& path) { return open_for_reading(path, false); }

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

int create_new(const std::string& path) {
    return open_retrying(to_os_path(path), O_WRONLY | O_CREAT | O_EXCL, 0666);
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

bool can_open_read(const std::string& path) {
    struct stat st;
    return ::stat(existing_os_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::lstat(existing_os_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool identity_of(const std::string& path, file_identity& out) {
    struct stat st;
    if (::stat(existing_os_path(path).c_str(), &st) != 0) return false;
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    return true;
}

bool state_of(const std::string& path, file_state& out) {
    struct stat st;
    if (::stat(existing_os_path(path).c_str(), &st) != 0) return false;
    out.identity.device = uint64_t(st.st_dev);
    out.identity.inode = uint64_t(st.st_ino);
    out.size = uint64_t(st.st_size);
    out.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool identity_at_name(const std::string& path, file_identity& out) {
    struct stat st;
    if (::lstat(existing_os_path(path).c_str(), &st) != 0) return false;
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    return true;
}

bool rename_replacing(const std::string& from, const std::string& to) {
    return ::rename(existing_os_path(from).c_str(), to_os_path(to).c_str()) == 0;
}

bool open_files_may_be_replaced() { return true; }

void remove_file(const std::string& path) { ::unlink(existing_os_path(path).c_str()); }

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

void make_directory(const std::string& path) { ::mkdir(to_os_path(path).c_str(), 0777); }

std::string find_first_match(const std::string& prefix, bool any_suffix) {
    size_t last_sep = last_separator_sjis(prefix);
    std::string dir = last_sep == std::string::npos ? "." : prefix.substr(0, last_sep + 1);
    std::string file_prefix = last_sep == std::string::npos ? prefix : prefix.substr(last_sep + 1);

    // CP932 has two codes for some characters (NEC and IBM extensions);
    // listed names come back in the form the C library's table prefers, so
    // the prefix is brought to that form too.
    std::string utf8_prefix;
    if (cp932_to_utf8(file_prefix, utf8_prefix)) file_prefix = name_from_os(utf8_prefix);
    // Letters compare without regard to case, double-byte characters exactly.
    std::string folded_prefix = to_lower_sjis(file_prefix);

    DIR* d = ::opendir(existing_os_path(dir).c_str());
    if (d == nullptr) return std::string();
    std::string best;
    bool found = false;
    while (struct dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Cheap rejection on the first byte before converting the name: an
        // ASCII first byte is the same in both forms.
        uint8_t first = uint8_t(name[0]);
        if (!folded_prefix.empty() && first < 0x80 &&
            ascii_lower(first) != uint8_t(folded_prefix[0]))
            continue;
        name = name_from_os(name);
        if (!name_matches(folded_prefix, to_lower_sjis(name), any_suffix)) continue;
        if (found && !name_order_less(name, best)) continue;
        if (!is_regular_entry(d, entry)) continue;
        best = name;
        found = true;
    }
    ::closedir(d);
    return best;
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    // A file found under its bytes as they stand (a Shift_JIS byte name)
    // keeps that form where it goes: a move never renames.
    std::string os_from = existing_os_path(from);
    std::string os_to = os_from == to_os_path(from) ? to_os_path(to) : separators_as_slashes(to);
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

}  // namespace platform
