/*
 * Gives the tests temporary directories, file access, captured output and child programs, with a
 * Windows and a POSIX body behind the same signatures. Both ways of running code, in this process
 * and as a child, send its output to scratch files and read them back after it has ended, so a
 * large output cannot block on a full pipe. Capturing and the scoped types change state of the
 * whole process (descriptors 1 and 2, the fatal handler, the current directory, a resource limit),
 * so scopes must end in reverse order and not overlap between threads.
 */
#include "support/test_helpers.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/fatal.h"
#ifdef _WIN32
#include "common/cp932_table.h"
#endif

// --- What differs between the systems -------------------------------------
// Paths in the tests are what a Linux file system holds: UTF-8, "/" as the
// separator. On Windows they reach the wide-character calls as UTF-16.

namespace {

// Runs body with fatal ends turned into an exception: 0 when it returns, the
// fatal_exit status when it ends through the fatal path.
int status_of(const std::function<void()>& body) {
    fatal_exit_handler previous = set_fatal_exit_handler(throw_on_fatal_exit);
    int status = 0;
    try {
        body();
    } catch (const fatal_exit_called& e) {
        status = e.status;
    }
    // The handler found on entry goes back, not a default one, so calls can nest: an inner call
    // leaves the outer one's throwing handler in place.
    set_fatal_exit_handler(previous);
    return status;
}

#ifdef _WIN32

// A path that is not UTF-8 is a Shift_JIS byte name, as another tool would
// leave it on Linux; on Windows the same characters stand in UTF-16.
std::wstring wide_of_cp932(const std::string& path) {
    std::wstring out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(path.data());
    for (size_t pos = 0; pos < path.size();) {
        uint32_t cp;
        size_t used = cp932_table::decode(p + pos, path.size() - pos, cp);
        // Nothing could be decoded at this position. The empty result tells wide_of that the name
        // is in neither encoding.
        if (used == 0) return std::wstring();
        // Characters of this code page lie in the basic plane, so one UTF-16 unit holds each.
        out += wchar_t(cp);
        pos += used;
    }
    return out;
}

std::wstring wide_of(const std::string& path) {
    std::wstring out;
    if (path.empty()) return out;
    // The first call measures, and with MB_ERR_INVALID_CHARS it returns 0 for bytes that are not
    // UTF-8, which selects the Shift_JIS path. A name beginning with 0x94, a Shift_JIS lead byte,
    // fails here because no UTF-8 character can start with it.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), nullptr, 0);
    if (n > 0) {
        out.assign(size_t(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), &out[0], n);
    } else {
        out = wide_of_cp932(path);
        if (out.empty()) throw std::runtime_error("a name that no system could hold");
    }
    return out;
}

// A path for the file-system calls: "\\" as the separator.
// A path for the file-system calls: "\\" as the separator, and the "\\?\"
// form that lifts the limit of 260 characters where the path needs it.
std::wstring wide_path(const std::string& path) {
    std::wstring out = wide_of(path);
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    // 240 leaves some room below the limit. Shorter paths stay as given, relative ones included.
    if (out.size() < 240) return out;
    // Windows does not resolve relative parts behind the long-path prefix, so the path has to be
    // made absolute first. This call returns the size needed, including the terminating null.
    DWORD n = GetFullPathNameW(out.c_str(), 0, nullptr, nullptr);
    if (n == 0) return out;
    std::wstring full(n, L'\0');
    // The second call returns the length without the null, so the resize trims it off.
    full.resize(GetFullPathNameW(out.c_str(), n, &full[0], nullptr));
    return L"\\\\?\\" + full;
}

std::string utf8_of(const std::wstring& text) {
    std::string out;
    if (text.empty()) return out;
    // Measured first, then converted into a string of exactly that size. The length is passed
    // explicitly, so no terminating null is counted or written.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    out.assign(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::FILE* open_stream_at(const std::string& path, const char* mode) {
    return _wfopen(wide_path(path).c_str(), wide_of(mode).c_str());
}

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(wide_path(path).c_str()); }

void remove_tree(const std::string& path) {
    DWORD attributes = attributes_of(path);
    // Nothing stands at this path, so there is nothing to do; removing a tree twice does no harm.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // A reparse point, such as a junction or a directory link, is not entered, which keeps the
    // removal from reaching files outside the tree.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        for (const std::string& name : list_directory(path)) remove_tree(path + "/" + name);
        RemoveDirectoryW(wide_path(path).c_str());
    } else {
        // DeleteFileW refuses a read-only file, so its attributes are reset first.
        SetFileAttributesW(wide_path(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(wide_path(path).c_str());
    }
}

std::string current_directory() {
    wchar_t buffer[32768];
    DWORD n = GetCurrentDirectoryW(32768, buffer);
    // When the buffer is too small the call returns the size it needs instead of a length, so a
    // value of 32768 or more means nothing usable was written.
    if (n == 0 || n >= 32768) throw std::runtime_error("GetCurrentDirectory");
    return utf8_of(std::wstring(buffer, n));
}

bool change_directory(const std::string& path) { return SetCurrentDirectoryW(wide_path(path).c_str()) != 0; }

// The process id in the upper half separates processes, the clock separates moments, and the
// counter in the top 16 bits separates calls within one clock tick. The mix is not proof against a
// clash, so the callers create their file or directory in a way that fails on an existing name and
// then try again.
uint64_t unique_tag() {
    static std::atomic<uint64_t> counter{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return (uint64_t(GetCurrentProcessId()) << 32) ^ uint64_t(now.QuadPart) ^ (counter++ << 48);
}

std::string system_temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) throw std::runtime_error("GetTempPath");
    std::string dir = utf8_of(std::wstring(buffer, n));
    std::replace(dir.begin(), dir.end(), '\\', '/');
    // GetTempPathW ends its result with a separator; it is dropped because callers add one with
    // the name.
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string make_unique_directory() {
    // Under Wine the system's temp folder lies deep inside the Wine prefix;
    // the runner points the tests at Linux's own temp directory instead, so
    // that paths near the file system's length limit are the same as there.
    const wchar_t* preferred = _wgetenv(L"PARTSUITE_TEST_TMPDIR");
    std::string base = preferred && *preferred ? utf8_of(preferred) : system_temp_dir();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "%016llx", (unsigned long long)unique_tag());
        std::string path = base + "/partsuite-test-" + tag;
        if (CreateDirectoryW(wide_path(path).c_str(), nullptr)) return path;
        // A taken name is worth another attempt; any other error would most likely repeat, so the
        // loop ends.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temporary directory");
}

// A scratch file for a captured stream, gone when its last handle closes
// (tmpfile() is not safe with many test processes at once under Wine).
HANDLE scratch_file(bool inheritable) {
    // A child can use the handle only if it is inheritable. run_program asks for that, while
    // capture_fatal stays in this process and does not.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, inheritable ? TRUE : FALSE};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "%016llx", (unsigned long long)unique_tag());
        std::string path = system_temp_dir() + "/partsuite-capture-" + tag + ".tmp";
        // CREATE_NEW fails on an existing file, so two processes cannot end up sharing one
        // capture. Deletion on close means that no caller has to remove the file.
        HANDLE h = CreateFileW(wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                               CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    throw std::runtime_error("cannot make a scratch file");
}

std::string slurp_handle(HANDLE h) {
    std::string s;
    LARGE_INTEGER start{};
    // The writers used handles that share this file position and left it behind their output, so
    // it has to go back to the start.
    SetFilePointerEx(h, start, nullptr, FILE_BEGIN);
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    return s;
}

// One argument quoted as CommandLineToArgvW and the C runtime take it apart.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // Arguments without blanks or quotes go in unchanged. An empty one needs its quotes, or it
    // would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

#else  // POSIX

std::FILE* open_stream_at(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// Removes name in the directory open as parent, and everything below it.
// Each level is reached from the one above by its own name, so trees whose
// paths are longer than the system takes whole (tests make some on purpose)
// go too; links are removed, never followed.
void remove_tree_at(int parent, const char* name) {
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(parent, name, 0);
        return;
    }
    // O_NOFOLLOW makes the open fail if the name has become a link since fstatat looked at it.
    // O_CLOEXEC keeps the descriptor out of child programs.
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = fdopendir(fd)) {
            // Names are gathered before the first removal, since POSIX leaves open what readdir
            // returns once entries change during the scan.
            std::vector<std::string> names;
            while (struct dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            for (const std::string& n : names) remove_tree_at(fd, n.c_str());
            closedir(d);  // closes fd
        } else {
            // fdopendir takes over the descriptor on success only, so after a failure it is closed
            // here.
            close(fd);
        }
    }
    // Tried even when the directory could not be opened: removal needs rights on the parent, so an
    // unreadable but empty directory still goes.
    unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_tree(const std::string& path) { remove_tree_at(AT_FDCWD, path.c_str()); }

std::string current_directory() {
    char cwd[8192];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd");
    return cwd;
}

bool change_directory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string make_unique_directory() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/partsuite-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X in place, so it needs a writable copy with a
    // terminating null. It creates the directory in the same step, so two test processes cannot
    // get the same one.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return buf.data();
}

std::string slurp_fd(int fd) {
    std::string s;
    char buf[65536];
    // A duplicated or inherited descriptor shares its offset with this one, so after the output
    // was written the offset stands at its end.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

#endif

}  // namespace

std::FILE* open_test_file(const std::string& path, const char* mode) { return open_stream_at(path, mode); }

#ifdef _WIN32
bool rename_path(const std::string& from, const std::string& to) {
    // The flag makes an existing target file give way, as rename does on POSIX.
    return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
void remove_path(const std::string& path) { DeleteFileW(wide_path(path).c_str()); }
#else
bool rename_path(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }
void remove_path(const std::string& path) { std::remove(path.c_str()); }
#endif

scoped_temp_dir::scoped_temp_dir() {
    // Recorded before the change of directory, since the destructor needs it to get back.
    previous_cwd_ = current_directory();
    path_ = make_unique_directory();
    if (!change_directory(path_)) throw std::runtime_error("chdir");
}

scoped_temp_dir::~scoped_temp_dir() {
    // The directory has to be left before it is removed, because Windows does not delete the
    // current directory of a process.
    if (!change_directory(previous_cwd_)) {
        // nothing sensible to do in a destructor
    }
    remove_tree(path_);
}

bytes read_file_bytes(const std::string& path) {
    std::FILE* f = open_test_file(path, "rb");
    // A missing file is an error here, so that a test cannot mistake it for an empty one.
    if (f == nullptr) throw std::runtime_error("cannot read " + path);
    bytes data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

std::string read_file_text(const std::string& path) {
    bytes b = read_file_bytes(path);
    return std::string(b.begin(), b.end());
}

void write_file_bytes(const std::string& path, const bytes& data) {
    std::FILE* f = open_test_file(path, "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    // Empty data skips fwrite, where a zero count would prove nothing; opening with "wb" has
    // already made the empty file or emptied an old one.
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The close is evaluated first, so it happens after a failed write too, and an error in
    // flushing the last buffer counts as a failed write.
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

void write_file_text(const std::string& path, const std::string& text) {
    write_file_bytes(path, bytes(text.begin(), text.end()));
}

#ifdef _WIN32

bool file_exists(const std::string& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

bool is_directory(const std::string& path) {
    DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(wide_path(path + "/*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = entry.cFileName;
            if (n != L"." && n != L"..") names.push_back(utf8_of(n));
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    // Sorted by UTF-8 bytes, so that the result does not depend on the order in which the file
    // system lists names.
    std::sort(names.begin(), names.end());
    return names;
}

bool make_directory(const std::string& path) { return CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0; }

bool make_sparse_file(const std::string& path, uint64_t size, const std::vector<file_piece>& pieces) {
    HANDLE h = CreateFileW(wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    // A file marked sparse keeps unwritten ranges unallocated. (Wine reports
    // a sparse file's allocated size as its whole size, so the mark counts.)
    bool marked = DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    // Sets the full length without writing; the pieces then go to their own offsets inside it.
    bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    for (const file_piece& piece : pieces) {
        // On a handle opened without overlapped mode this structure just gives the position of the
        // write, in two halves: offset 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
        OVERLAPPED at{};
        at.Offset = DWORD(piece.offset);
        at.OffsetHigh = DWORD(piece.offset >> 32);
        DWORD put = 0;
        ok = ok && WriteFile(h, piece.data.data(), DWORD(piece.data.size()), &put, &at) &&
             put == piece.data.size();
    }
    CloseHandle(h);
    if (!ok) return false;
    if (marked) return true;
    // Without the mark, the allocated size decides: under 1 GiB passes. The size comes in two
    // halves and INVALID_FILE_SIZE can be a real low half, so GetLastError has to tell the two
    // cases apart.
    DWORD high = 0;
    DWORD low = GetCompressedFileSizeW(wide_path(path).c_str(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    return (uint64_t(high) << 32 | low) < (uint64_t(1) << 30);
}


run_result capture_fatal(const std::function<void()>& body) {
    run_result result;
    // Text buffered before this point belongs to the real output and would otherwise end up in the
    // capture.
    fflush(stdout);
    fflush(stderr);
    HANDLE out_file = scratch_file(false), err_file = scratch_file(false);
    HANDLE out_copy, err_copy;
    // _open_osfhandle hands the handle over to the descriptor, and _close then closes it. Giving
    // it a duplicate keeps out_file open for reading back at the end.
    DuplicateHandle(GetCurrentProcess(), out_file, GetCurrentProcess(), &out_copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    DuplicateHandle(GetCurrentProcess(), err_file, GetCurrentProcess(), &err_copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    int out_fd = _open_osfhandle(intptr_t(out_copy), _O_BINARY);
    int err_fd = _open_osfhandle(intptr_t(err_copy), _O_BINARY);
    // These copies are the way back to the real output, so they must be made before _dup2 replaces
    // descriptors 1 and 2.
    int saved_out = _dup(1), saved_err = _dup(2);
    _dup2(out_fd, 1);
    _dup2(err_fd, 2);
    _close(out_fd);
    _close(err_fd);
    result.status = status_of(body);
    // The body's last text may still sit in the stdio buffers; it must go out while 1 and 2 point
    // at the scratch files.
    fflush(stdout);
    fflush(stderr);
    _dup2(saved_out, 1);
    _dup2(saved_err, 2);
    _close(saved_out);
    _close(saved_err);
    result.out = slurp_handle(out_file);
    result.err = slurp_handle(err_file);
    CloseHandle(out_file);
    CloseHandle(err_file);
    return result;
}

// Windows has no file-size limit that a process can set on itself; the
// tests that need one skip there (file_size_limit_available).
scoped_file_size_limit::scoped_file_size_limit(uint64_t bytes) : previous_(bytes) {}
scoped_file_size_limit::~scoped_file_size_limit() {}

run_result run_program(const std::string& program, const std::vector<std::string>& args) {
    run_result result;
    std::wstring line;
    append_quoted(line, wide_of(program));
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, wide_of(a));
    }
    HANDLE out_file = scratch_file(true), err_file = scratch_file(true);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The child finds an empty input at once instead of waiting on the console.
    HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION process{};
    fflush(stdout);
    fflush(stderr);
    // With no application name given, the program is the first token of line, which is why it was
    // quoted like an argument. CreateProcessW may write into that buffer, so it cannot be a
    // constant. The TRUE lets the child inherit the three stream handles.
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // As a Linux parent sees it: the low byte (exit(-2) is 254).
        result.status = int(code & 0xFF);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        // The same status that a failed exec gives in the POSIX version.
        result.status = 127;
    }
    if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
    result.out = slurp_handle(out_file);
    result.err = slurp_handle(err_file);
    CloseHandle(out_file);
    CloseHandle(err_file);
    return result;
}

run_result run_program_limited(const std::string&, const std::vector<std::string>&, uint64_t) {
    // Windows has no address-space limit for a child (a job's memory limit
    // counts committed memory, and Wine does not enforce it); the tests that
    // need one skip on Windows and never get here.
    ADD_FAILURE() << "run_program_limited is not available on Windows";
    return run_result{127, "", ""};
}

std::string tool_path(const std::string& name) { return std::string(TOOLS_BIN_DIR) + "/" + name + ".exe"; }

#else  // POSIX

bool file_exists(const std::string& path) {
    struct stat st;
    // stat follows links, so a link whose target is gone counts as absent.
    return stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as an empty one.
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool make_directory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool make_sparse_file(const std::string& path, uint64_t size, const std::vector<file_piece>& pieces) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    // Growing a file this way writes nothing: the new range reads as zeros and, where the file
    // system supports holes, takes no blocks.
    bool ok = ftruncate(fd, off_t(size)) == 0;
    for (const file_piece& piece : pieces)
        ok = ok && pwrite(fd, piece.data.data(), piece.data.size(), off_t(piece.offset)) ==
                       ssize_t(piece.data.size());
    struct stat st;
    // st_blocks counts units of 512 bytes whatever the file system's block size. The test is on
    // allocated space: a 5 GiB file with a few small pieces passes, one that was filled out in
    // full does not.
    bool sparse = fstat(fd, &st) == 0 && uint64_t(st.st_blocks) * 512 < (uint64_t(1) << 30);
    close(fd);
    return ok && sparse;
}


// Redirects the descriptors rather than the FILE objects, so text sent by direct write calls is
// caught as well. A fatal end inside body comes back as the status and the caller goes on.
run_result capture_fatal(const std::function<void()>& body) {
    run_result result;
    fflush(stdout);
    fflush(stderr);
    FILE* out_tmp = tmpfile();
    FILE* err_tmp = tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(out_tmp), 1);
    dup2(fileno(err_tmp), 2);
    result.status = status_of(body);
    fflush(stdout);
    fflush(stderr);
    // From here on output is real again; the captured text is read only after the switch.
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    result.out = slurp_fd(fileno(out_tmp));
    result.err = slurp_fd(fileno(err_tmp));
    fclose(out_tmp);
    fclose(err_tmp);
    return result;
}

scoped_file_size_limit::scoped_file_size_limit(uint64_t bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    // Only the soft limit moves. The hard limit stays, so the destructor can raise the value again
    // without privileges. A write beyond the limit raises SIGXFSZ, and fails with EFBIG if that
    // signal is ignored.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

scoped_file_size_limit::~scoped_file_size_limit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Forks, prepares the child and replaces it with program, then waits for it. Each preparation that
// fails ends the child with its own status: 124 for the processors, 125 for the directory, 126 for
// the address space and 127 for the exec itself. A program that returns one of these itself looks
// the same.
run_result run_child(const std::string& program, const std::vector<std::string>& args,
                     const child_options& options) {
    run_result result;
    FILE* out_tmp = tmpfile();
    FILE* err_tmp = tmpfile();
    fflush(stdout);
    fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 0);
        // With discard_output the scratch file stays empty, and so does result.out; stderr is
        // captured in either case.
        dup2(options.discard_output && devnull >= 0 ? devnull : fileno(out_tmp), 1);
        dup2(fileno(err_tmp), 2);
        // Done before the exec, so a relative program path containing a slash is looked up from
        // this directory. _exit skips the exit handlers and stdio buffers copied from the test
        // process.
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(125);
        if (!options.processors.empty()) {
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            for (int cpu : options.processors) CPU_SET(cpu, &cpus);
            // The processor set survives the exec, so it holds for the program and the threads it
            // starts.
            if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(124);
        }
        if (options.address_space_bytes != 0) {
            // Soft and hard limit are set alike, so an unprivileged program cannot raise its own.
            // Being set after the fork, the limit does not touch the test process.
            struct rlimit limit = {rlim_t(options.address_space_bytes),
                                   rlim_t(options.address_space_bytes)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        // A child that hangs ends here instead of holding the test run up;
        // the alarm survives exec.
        if (options.time_limit_seconds != 0) alarm(options.time_limit_seconds);
        std::vector<char*> argv;
        // The argument list needs writable strings, so copies are made, and they must live until
        // the exec. The program name is put in front here; args holds just what follows it.
        std::string prog = program;
        argv.push_back(prog.data());
        std::vector<std::string> storage = args;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // Reached only when execvp failed, as it does not return otherwise.
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child, where getrusage would give the largest peak among
    // all children waited for so far.
    wait4(pid, &wstatus, 0, &usage);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peak_rss_kb = usage.ru_maxrss;
    // A signal is reported as a shell does it, 128 plus its number: a child stopped by its time
    // limit (SIGALRM, 14) gives 142, one killed by SIGKILL (9) gives 137.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
    result.out = slurp_fd(fileno(out_tmp));
    result.err = slurp_fd(fileno(err_tmp));
    fclose(out_tmp);
    fclose(err_tmp);
    return result;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args) {
    return run_child(program, args, child_options());
}

run_result run_program_limited(const std::string& program, const std::vector<std::string>& args,
                               uint64_t address_space_bytes) {
    child_options options;
    options.address_space_bytes = address_space_bytes;
    return run_child(program, args, options);
}

std::string tool_path(const std::string& name) { return std::string(TOOLS_BIN_DIR) + "/" + name; }

#endif

// Calls a tool's main function inside the test process. Unlike run_program, it adds no program
// name, so args must begin with what the tool expects as argv[0].
run_result run_in_process(int (*run)(int, char**), const std::vector<std::string>& args) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    // Ends the array as main receives it; the null is not counted in argc.
    argv.push_back(nullptr);
    int status = 0;
    run_result r = capture_fatal([&] { status = run(int(storage.size()), argv.data()); });
    // A non-zero status from capture_fatal means a fatal end, and run's own value was then never
    // stored. Otherwise the returned value counts: a tool returning 2 gives 0 from the capture and
    // 2 here.
    if (r.status == 0) r.status = status;
    return r;
}

std::string test_data_dir() { return TEST_DATA_DIR; }

void append_u32le(bytes& out, uint32_t v) {
    // Shifting gives the lowest byte first whatever the byte order of the machine: 0x12345678 is
    // appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void append_u64le(bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
