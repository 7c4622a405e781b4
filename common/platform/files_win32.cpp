// Win32 implementation of the platform layer: names, files and directories.
//
// Paths reach the system as UTF-16 through the wide-character calls. A
// sys_path holds them as UTF-8 (the user's names from the wide command line,
// data names converted by below() with the same table as on Linux), so no
// name passes through the system's ANSI code page. Descriptors are the C
// runtime's, made from the handles opened here, in binary mode.
#include "common/platform/platform.h"
#include "common/platform/directory_listing.h"

#include "common/platform/name_rules.h"

#include "common/path_helpers.h"
#include "common/sjis.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// The standard streams carry bytes as on Linux: no "\r" added before "\n".
[[maybe_unused]] const bool standard_streams_binary = [] {
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    return true;
}();

// Large writes and reads go to the system in pieces of this size.
constexpr size_t io_chunk = size_t(128) << 10;

std::wstring widened(const std::string& text, UINT code_page, DWORD flags) {
    if (text.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(code_page, flags, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(size_t(n), L'\0');
    ::MultiByteToWideChar(code_page, flags, text.data(), int(text.size()), &out[0], n);
    return out;
}

// UTF-16 as UTF-8, a lone surrogate as the three bytes its code would take
// (the generalised form), so that every name the system gives comes back
// unchanged.
std::string narrowed(const std::wstring& text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = uint16_t(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && uint16_t(text[i + 1]) >= 0xDC00 &&
            uint16_t(text[i + 1]) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (uint16_t(text[++i]) - 0xDC00);
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The inverse of narrowed: false when the bytes are not of that form.
bool widened_generalised(const std::string& text, std::wstring& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || text.size() - i < length) return false;
        uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const uint8_t b = uint8_t(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        if (cp < least || cp > 0x10FFFF) return false;
        if (cp >= 0x10000) {
            out += wchar_t(0xD800 + ((cp - 0x10000) >> 10));
            out += wchar_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += wchar_t(cp);
        }
        i += length;
    }
    return true;
}

// UTF-16 to UTF-8, or false when the text holds a lone surrogate.
bool narrowed_utf8(const std::wstring& text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()),
                                  nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.assign(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()), &out[0],
                          n, nullptr, nullptr);
    return true;
}

// Names whose full form is longer than this go through the "\\?\" form,
// which lifts the limit of 260 characters (248 for a directory that is
// created). The limit is on the full name, the current directory included:
// a short name below a deep current directory is as long to the system. A
// name that is long as given goes in the long form too, even where ".."
// makes its full form short.
constexpr size_t short_path_limit = 240;

// The wide name the system takes for a path: its UTF-8 as UTF-16 (a byte
// that is no UTF-8 as "+", the same on every Windows: data names reach here
// with such bytes made "+" already), "\\" as separators, and
// the long form where the name needs it. Names already in the long form, and
// device names ("\\.\"), which have no long form, go as they are. The long
// form is the full name as GetFullPathNameW makes it, so it names the file
// that the short form would (".." resolved, trailing dots and spaces gone).
std::wstring system_path(const sys_path& path) {
    const std::string& os = path.os().empty() ? std::string(".") : path.os();
    std::wstring wide;
    if (!widened_generalised(os, wide)) {
        wide = widened(os, CP_UTF8, 0);  // each ill-formed piece one U+FFFD
        for (auto& c : wide)
            if (c == 0xFFFD) c = L'+';
    }
    for (auto& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
    // Most names fit the buffer, and then one call tells their full length.
    wchar_t buffer[MAX_PATH];
    DWORD n = ::GetFullPathNameW(wide.c_str(), MAX_PATH, buffer, nullptr);
    if (n == 0 || (n <= short_path_limit && wide.size() <= short_path_limit)) return wide;
    std::wstring full;
    if (n < MAX_PATH) {
        full.assign(buffer, n);
    } else {
        // n is the size needed, the terminating zero included.
        full.assign(n, L'\0');
        n = ::GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
        if (n == 0 || n >= full.size()) return wide;  // the current directory changed meanwhile
        full.resize(n);
    }
    if (full.compare(0, 4, L"\\\\.\\") == 0) return full;  // a device name ("nul" in any directory)
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// errno for the last failed Win32 call.
int errno_of_last_error() {
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

int fail_with_last_error() {
    errno = errno_of_last_error();
    return -1;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor of the C runtime over a handle, which it takes over.
int descriptor_of(HANDLE handle, int flags) {
    int fd = ::_open_osfhandle(intptr_t(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// Refuses directories (as the probes need) and, when regular_only, anything
// that is not a file on a disk: a pipe, a console, a device.
int open_for_reading(const sys_path& path, bool regular_only) {
    std::wstring name = system_path(path);
    DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && ::GetLastError() != ERROR_PIPE_BUSY &&
        ::GetLastError() != ERROR_ACCESS_DENIED)
        return fail_with_last_error();
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_with_last_error();
    if (regular_only && ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        errno = not_a_regular_file;
        return -1;
    }
    return descriptor_of(handle, _O_RDONLY);
}

// What stands at the name, from an open handle: a directory, a file on a
// disk, or something else. Reparse points (links) are followed unless
// at_name is set.
struct entry_facts {
    bool exists = false;
    bool directory = false;
    bool disk_file = false;
    BY_HANDLE_FILE_INFORMATION info{};
};

entry_facts facts_of(const sys_path& path, bool at_name) {
    entry_facts facts;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (at_name ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of_last_error();
        return facts;
    }
    if (::GetFileInformationByHandle(handle, &facts.info)) {
        facts.exists = true;
        facts.directory = (facts.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        facts.disk_file = !facts.directory && ::GetFileType(handle) == FILE_TYPE_DISK;
    } else {
        errno = errno_of_last_error();
    }
    ::CloseHandle(handle);
    return facts;
}

bool identity_from(const entry_facts& facts, file_identity& out) {
    if (!facts.exists) return false;
    out.device = facts.info.dwVolumeSerialNumber;
    out.inode = uint64_t(facts.info.nFileIndexHigh) << 32 | facts.info.nFileIndexLow;
    return true;
}

// The program's arguments as the system holds them (UTF-16), each with the
// narrow form the C runtime gave main (the ANSI code page, where characters
// outside it are lost).
struct wide_argument {
    std::string ansi;
    std::wstring wide;
};

const std::vector<wide_argument>& wide_arguments() {
    static const std::vector<wide_argument> arguments = [] {
        std::vector<wide_argument> list;
        int count = 0;
        LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (argv == nullptr) return list;
        for (int i = 0; i < count; ++i) {
            std::wstring wide = argv[i];
            std::string ansi;
            int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
            if (n > 0) {
                ansi.assign(size_t(n), '\0');
                ::WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), &ansi[0], n, nullptr,
                                      nullptr);
            }
            list.push_back({ansi, wide});
        }
        ::LocalFree(argv);
        return list;
    }();
    return arguments;
}

}  // namespace

std::vector<std::string> arguments_as_given(int argc, char** argv) {
    // An argument arrives in main in the ANSI code page, where characters
    // outside it are lost ("?"); its wide form holds the name as typed.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string narrow = argv[i] != nullptr ? argv[i] : "";
        std::string given = narrow;
        for (const auto& argument : wide_arguments())
            if (argument.ansi == narrow) {
                given = narrowed(argument.wide);
                break;
            }
        arguments.push_back(given);
    }
    return arguments;
}

bool exists(const sys_path& path) {
    return ::GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool held_under_another_name(const sys_path& path, std::string& held) {
    // The search returns the entry's long name as the file system holds it.
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW(system_path(path).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    std::string name;
    if (!narrowed_utf8(entry.cFileName, name)) return true;  // no name of the tools' making
    if (name == path.file_name()) return false;
    held = name;
    return true;
}

int open_read(const sys_path& path) { return open_for_reading(path, true); }

int open_sequential_read(const sys_path& path) { return open_for_reading(path, false); }

std::FILE* stream_of(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    // Always binary: text is read and written byte for byte, as on Linux.
    std::string binary_mode = mode;
    if (binary_mode.find('b') == std::string::npos) binary_mode += 'b';
    std::FILE* stream = ::_fdopen(fd, binary_mode.c_str());
    if (stream == nullptr) {
        int saved = errno;
        ::_close(fd);
        errno = saved;
    }
    return stream;
}

int create_new(const sys_path& path) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), GENERIC_WRITE, share_all, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_with_last_error();
    return descriptor_of(handle, _O_WRONLY);
}

int64_t read_fully(int fd, void* buffer, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t piece = n - done < io_chunk ? n - done : io_chunk;
        int got = ::_read(fd, p + done, unsigned(piece));
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return int64_t(done);
}

int64_t read_fully_at(int fd, void* buffer, size_t n, uint64_t position) {
    if (position > uint64_t(INT64_MAX) || n > uint64_t(INT64_MAX) - position) return -1;
    // A read at a position of its own, leaving the descriptor's position
    // alone, so that several threads may read one file.
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        DWORD piece = DWORD(n - done < io_chunk ? n - done : io_chunk);
        OVERLAPPED at{};
        const uint64_t offset = position + done;
        at.Offset = DWORD(offset & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(handle, p + done, piece, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            errno = errno_of_last_error();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return int64_t(done);
}

copy_result copy_from_file(int from_fd, uint64_t position, int to_fd, uint64_t n) {
    uint8_t buffer[64 << 10];
    uint64_t done = 0;
    while (done < n) {
        size_t piece = n - done < sizeof buffer ? size_t(n - done) : sizeof buffer;
        int64_t got = read_fully_at(from_fd, buffer, piece, position + done);
        if (got <= 0) return copy_result::source_ended;
        if (!write_fully(to_fd, buffer, size_t(got))) return copy_result::write_failed;
        done += uint64_t(got);
    }
    return copy_result::ok;
}

bool write_fully(int fd, const void* buffer, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t piece = n - done < io_chunk ? n - done : io_chunk;
        int put = ::_write(fd, p + done, unsigned(piece));
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += size_t(put);
    }
    return true;
}

bool seek_to(int fd, uint64_t position) {
    if (position > uint64_t(INT64_MAX)) return false;
    return ::_lseeki64(fd, int64_t(position), SEEK_SET) == int64_t(position);
}

int64_t file_size(int fd) {
    struct __stat64 st;
    if (::_fstat64(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool is_regular_file(int fd) {
    if (fd < 0) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

void close_file(int fd) {
    if (fd >= 0) ::_close(fd);
}

// Windows sets room aside only with the file's size; writes extend it.
void expect_file_size(int, uint64_t) {}

bool close_checked(int fd) { return ::_close(fd) == 0; }

bool can_open_read(const sys_path& path) {
    entry_facts facts = facts_of(path, false);
    return facts.exists && facts.disk_file;
}

bool is_directory(const sys_path& path) {
    entry_facts facts = facts_of(path, true);
    return facts.exists && facts.directory &&
           (facts.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool state_of(const sys_path& path, file_state& out) {
    const entry_facts facts = facts_of(path, false);
    if (!identity_from(facts, out.identity)) return false;
    out.size = uint64_t(facts.info.nFileSizeHigh) << 32 | facts.info.nFileSizeLow;
    const uint64_t ticks = uint64_t(facts.info.ftLastWriteTime.dwHighDateTime) << 32 |
                           facts.info.ftLastWriteTime.dwLowDateTime;
    out.modified_ns = int64_t(ticks) * 100;  // 100-nanosecond ticks
    return true;
}

bool identity_of(const sys_path& path, file_identity& out) {
    return identity_from(facts_of(path, false), out);
}

bool identity_at_name(const sys_path& path, file_identity& out) {
    return identity_from(facts_of(path, true), out);
}

// The C library opens files without FILE_SHARE_DELETE: a rename over one
// fails with access denied while it is open.
bool open_files_may_be_replaced() { return false; }

int replacement_refusal(const sys_path& target) {
    const DWORD attributes = ::GetFileAttributesW(system_path(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    const bool plain_file = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    return plain_file && (attributes & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

// A new file takes its access from its directory, as the replaced one did.
void take_permissions(int, const sys_path&) {}

bool rename_replacing(const sys_path& from, const sys_path& to) {
    if (::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    fail_with_last_error();
    return false;
}

void remove_file(const sys_path& path) { ::DeleteFileW(system_path(path).c_str()); }

uint64_t unique_number() {
    static std::atomic<uint64_t> counter{0};
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    uint64_t mixed = (uint64_t(::GetCurrentProcessId()) << 40) ^ (uint64_t(now.QuadPart) << 8) ^
                     (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    return mixed;
}

int errno_value() { return errno; }

std::string error_text(int error_number) {
    if (error_number == not_a_regular_file) return "Not a regular file";
    return std::strerror(error_number);
}

bool make_directory(const sys_path& path) {
    return ::CreateDirectoryW(system_path(path).c_str(), nullptr) != 0;
}

void remove_empty_directory(const sys_path& path) { ::RemoveDirectoryW(system_path(path).c_str()); }

// The search over every entry of dir, long names only; its first entry in
// entry.
static HANDLE first_entry_of(const sys_path& dir, WIN32_FIND_DATAW& entry) {
    std::wstring pattern = system_path(dir);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    return ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                              nullptr, 0);
}

bool find_first_match(const sys_path& dir, const data_name& prefix, bool any_suffix,
                      listed_name& found) {
    const search_prefix wanted(prefix);
    // The directory is listed whole and matched here: the system's own
    // pattern search would also match the short 8.3 names and apply its own
    // wildcards. Only the long names are asked for.
    WIN32_FIND_DATAW entry;
    HANDLE search = first_entry_of(dir, entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool any = false;
    do {
        std::wstring wide = entry.cFileName;
        if (wide == L"." || wide == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string os_name;
        if (!narrowed_utf8(wide, os_name)) continue;
        if (wanted.rejects_first_byte(uint8_t(os_name[0]))) continue;
        std::string name = wanted.compared_form(os_name);
        if (!wanted.matches(name, any_suffix)) continue;
        if (any && !wins_over(name, os_name, found)) continue;
        // A link counts when it leads to a file; devices never do.
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
            !can_open_read(dir.child(os_name, os_name)))
            continue;
        found = {os_name, std::move(name)};
        any = true;
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return any;
}

bool rename_no_replace(const sys_path& from, const sys_path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target,
    // whatever the letter case of its name.
    if (::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), 0)) return true;
    fail_with_last_error();
    return false;
}

bool list_regular_files(const sys_path& dir, std::vector<std::string>& names) {
    names.clear();
    WIN32_FIND_DATAW entry;
    HANDLE search = first_entry_of(dir, entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        const std::wstring wide = entry.cFileName;
        if (wide == L"." || wide == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string name;
        if (!narrowed_utf8(wide, name)) continue;  // a lone surrogate: no name of ours
        if (can_open_read(dir.child(name, name))) names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace platform
