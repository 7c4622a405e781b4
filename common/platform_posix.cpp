// POSIX implementation of the platform layer.
#include "common/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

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

// Lowers A-Z outside double-byte characters, so that letters compare without
// regard to case while the bytes of double-byte characters compare exactly.
std::string fold_case_sjis(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t b = uint8_t(out[i]);
        if (is_lead_byte(b) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (b >= 'A' && b <= 'Z') out[i] = char(b + 32);
    }
    return out;
}

// Positions of the pattern bytes that are wildcards (a "*" that is not the
// second byte of a double-byte character).
std::vector<bool> wildcard_positions(const std::string& pattern) {
    std::vector<bool> wild(pattern.size(), false);
    for (size_t i = 0; i < pattern.size(); ++i) {
        uint8_t b = uint8_t(pattern[i]);
        if (is_lead_byte(b) && i + 1 < pattern.size()) {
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
        if (is_lead_byte(b) && i + 1 < out.size()) {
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
    // Split at the last separator under the double-byte rule.
    size_t last_sep = std::string::npos;
    for (size_t i = 0; i < pattern.size(); ++i) {
        uint8_t b = uint8_t(pattern[i]);
        if (is_lead_byte(b) && i + 1 < pattern.size()) {
            ++i;
            continue;
        }
        if (b == '/' || b == '\\') last_sep = i;
    }
    std::string dir = last_sep == std::string::npos ? "." : pattern.substr(0, last_sep + 1);
    std::string file_pattern =
        last_sep == std::string::npos ? pattern : pattern.substr(last_sep + 1);

    std::string folded_pattern = fold_case_sjis(file_pattern);
    std::vector<bool> wild = wildcard_positions(file_pattern);

    DIR* d = ::opendir(to_os_path(dir).c_str());
    if (d == nullptr) return std::string();
    std::string best;
    bool found = false;
    while (struct dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!wildcard_match(folded_pattern, wild, fold_case_sjis(name))) continue;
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

}  // namespace platform
