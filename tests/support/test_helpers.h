// Helpers shared by the tests: scratch directories, whole-file I/O, running
// a tool's run function in-process or a program as a child process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// A fresh directory under the system's temp dir that becomes the current
// directory for the object's lifetime; removed (with its contents) after.
class scoped_temp_dir {
public:
    scoped_temp_dir();
    ~scoped_temp_dir();
    scoped_temp_dir(const scoped_temp_dir&) = delete;
    scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_cwd_;
};

// Paths are UTF-8 as a Linux file system holds them (on Windows a path that
// is not UTF-8 is taken as Shift_JIS bytes).
std::FILE* open_test_file(const std::string& path, const char* mode);
bool rename_path(const std::string& from, const std::string& to);  // replaces
void remove_path(const std::string& path);
bytes read_file_bytes(const std::string& path);
std::string read_file_text(const std::string& path);
void write_file_bytes(const std::string& path, const bytes& data);
void write_file_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);  // files and directories
bool is_directory(const std::string& path);
// Bare names in a directory, sorted; "." and ".." left out.
std::vector<std::string> list_directory(const std::string& path);
// mkdir(path, 0777); true when it made the directory.
bool make_directory(const std::string& path);
// Writes a file of size bytes, zeros but for the given pieces, sparse.
// False when it could not be written or the system would not keep it
// sparse (it would take size bytes of disk).
struct file_piece {
    uint64_t offset;
    bytes data;
};
bool make_sparse_file(const std::string& path, uint64_t size, const std::vector<file_piece>& pieces);

// What only POSIX systems have: FIFOs, symbolic and hard links made by any
// user, file-size limits and signals. Tests of those skip on Windows.
#ifdef _WIN32
constexpr bool posix_system = false;
#else
constexpr bool posix_system = true;
#endif
#define SKIP_UNLESS_POSIX(what) \
    if (!posix_system) GTEST_SKIP() << "Windows has no " what

// Lowers this process's file-size limit (ulimit -f) to the given number of
// bytes while it lives. Every program of the project ignores SIGXFSZ, so a
// write past the limit fails with EFBIG: a full disk that tests can make.
// Does nothing on Windows, which has no such limit.
class scoped_file_size_limit {
public:
    explicit scoped_file_size_limit(uint64_t bytes);
    ~scoped_file_size_limit();
    scoped_file_size_limit(const scoped_file_size_limit&) = delete;
    scoped_file_size_limit& operator=(const scoped_file_size_limit&) = delete;

private:
    uint64_t previous_;
};

struct run_result {
    int status = 0;       // the run's return value, or the fatal_exit status
    std::string out;      // what it printed on standard output
    std::string err;      // what it printed on standard error
    long peak_rss_kb = 0;  // child processes only: the child's peak resident set
    double seconds = 0;    // child processes only: wall time from start to end
};

#ifndef _WIN32
// How a child process runs.
struct child_options {
    std::string directory;             // its working directory; "" keeps ours
    std::vector<int> processors;       // the processors it may use; empty: ours
    uint64_t address_space_bytes = 0;  // RLIMIT_AS; 0 leaves it alone
    unsigned time_limit_seconds = 600; // then it is ended (SIGALRM, status 142)
    bool discard_output = false;       // standard output to /dev/null
};

// Runs program (a path, or a name looked up in PATH) with args; the one
// runner behind run_program and the benchmarks' timed runs.
run_result run_child(const std::string& program, const std::vector<std::string>& args,
                     const child_options& options);
#endif

// Calls a tool's run function with the given arguments (argv[0] included)
// in this process, catching fatal ends, and captures both streams.
run_result run_in_process(int (*run)(int, char**), const std::vector<std::string>& args);

// Same for any callable: status is 0 when it returns, the fatal_exit status
// when it ends through the fatal path.
run_result capture_fatal(const std::function<void()>& body);

// Runs a program as a child process in the current directory, with its
// standard input empty; status is the exit status as the shell sees it
// (0-255; on Windows the low byte of the exit code, so exit(-2) is 254), or
// 128 + signal number.
run_result run_program(const std::string& program, const std::vector<std::string>& args);

// The same with the child's address space (RLIMIT_AS) held to the given
// number of bytes, so that an allocation beyond it fails in the child.
run_result run_program_limited(const std::string& program, const std::vector<std::string>& args,
                               uint64_t address_space_bytes);

// Paths of the built tools and test programs (".exe" added on Windows).
std::string tool_path(const std::string& name);
// tests/data in the source tree: the reference files the tests read.
std::string test_data_dir();

void append_u32le(bytes& out, uint32_t v);
void append_u64le(bytes& out, uint64_t v);
