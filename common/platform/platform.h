// The platform layer: the few operating-system services the tools need, with
// the behaviour the tools' users know from Windows. Nothing outside the
// *_posix.cpp files of this directory (files and directories, mapping, text,
// faults, processors) and their Win32 twins, *_win32.cpp, includes system
// headers for these services.
//
// Every path handed to these functions is a sys_path: a name the user gave,
// used as given, or a name from the game's data that below() has joined to
// one. Data names (code page 932) never reach the system any other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/platform/data_name.h"
#include "common/platform/sys_path.h"

namespace platform {

// --- Names -----------------------------------------------------------------
// The user's names are the system's: the command line's arguments, as the
// system holds them (on Windows the wide command line, as UTF-8, whatever
// the ANSI code page), in order. argv[i] stands for itself where the wide
// command line holds no argument of that narrow form (a test's own argv).
std::vector<std::string> arguments_as_given(int argc, char** argv);

// What a data name is for when it is joined: a file or directory that should
// be there (a lookup, a move's source), or an output about to be created.
enum class name_use { existing, created };

// The data name below dir, each component in the system's form: code page
// 932 as UTF-8 (bytes that are not valid code page 932 as they stand). A
// directory component takes the form under which it exists, UTF-8 first,
// else the Shift_JIS bytes as they stand (a directory another tool made),
// else UTF-8; so does the last component of an existing name, while a created
// one is always UTF-8. An absolute name ignores dir. Messages show dir as
// given and the data name in UTF-8, its separators as the name has them.
sys_path below(const sys_path& dir, const data_name& name, name_use use);

// Whether anything (a file, a directory, a link) stands at the path itself.
bool exists(const sys_path& path);

// Whether the system can hold a file of this name (one component): on
// Windows none with < > : " | ? *, a control byte, a trailing dot or space,
// or a device's name; everywhere else every name.
bool system_can_hold_name(const std::string& component);

// Whether a file stands at path under a name that is not path's own last
// component, byte for byte: Windows finds a file by another letter case, by
// its 8.3 alias, or with trailing dots and spaces dropped. held is then the
// name the file system holds for it. Always false where names are bytes.
bool held_under_another_name(const sys_path& path, std::string& held);

// --- Files -----------------------------------------------------------------
// File descriptors are plain ints; -1 means failure with errno_value() set.
// No open here ever blocks: a FIFO without a writer, a device or a socket
// never holds a tool up.

// Error number of a refusal to read something that is not a regular file
// (a FIFO, a socket, a device); error_text gives its text.
constexpr int not_a_regular_file = 0x7FFF0001;

// Opens a regular file (or a link to one) for reading. A directory is refused
// with EISDIR, as on Windows; anything else that is not a regular file with
// not_a_regular_file.
int open_read(const sys_path& path);

// Opens anything readable but a directory for reading, pipes included (a
// list may come from a process: "<(generate-list)"). The open itself does
// not wait for a writer; reading a FIFO waits for one, as reading a pipe
// waits for its writer.
int open_sequential_read(const sys_path& path);

// A buffered stream over an open descriptor, which it takes over (closed on
// failure). mode as for fopen.
std::FILE* stream_of(int fd, const char* mode);

// Creates a new file for writing, mode 0666 (the umask applies); fails with
// EEXIST when anything stands at the name.
int create_new(const sys_path& path);

// Reads up to n bytes, retrying until n bytes, end of file or an error.
// Returns the number of bytes read (fewer than n at end of file), or -1.
int64_t read_fully(int fd, void* buffer, size_t n);

// The same from an absolute position, without moving the descriptor's own
// position: several threads may read one descriptor at once.
int64_t read_fully_at(int fd, void* buffer, size_t n, uint64_t position);

// Writes all n bytes, retrying on short writes. Returns false on an error.
bool write_fully(int fd, const void* buffer, size_t n);

// Copies n bytes from position of from_fd (its own position unchanged) to
// to_fd's position, through a buffer of the calling thread's. Returns what the copy
// came to: ok; source_ended (from_fd held fewer bytes, or reading it failed;
// the bytes that were there are copied); write_failed (errno_value() set).
enum class copy_result { ok, source_ended, write_failed };
copy_result copy_from_file(int from_fd, uint64_t position, int to_fd, uint64_t n);

// Moves to an absolute 64-bit position. Returns false on failure.
bool seek_to(int fd, uint64_t position);

// Size of the open file in bytes, or -1.
int64_t file_size(int fd);

// Whether fd is open on a regular file (not a pipe, FIFO or device), whose
// reads never wait for another process.
bool is_regular_file(int fd);

// Ignores fd < 0.
void close_file(int fd);

// Closes and reports whether everything written reached the file system
// (a delayed write error shows here).
bool close_checked(int fd);

// Tells the file system how many bytes a new file is about to receive, so
// that it sets their room aside at once instead of page by page as they are
// written (about a third of the writing's time here). The file's size stays
// what the writes make it; a file system that cannot do this is left alone.
void expect_file_size(int fd, uint64_t bytes);

// Closes a descriptor when it goes out of scope, also when a fatal end
// unwinds (tests and fuzzers turn fatal ends into exceptions).
class scoped_file {
public:
    explicit scoped_file(int fd) : fd_(fd) {}
    ~scoped_file() { close_file(fd_); }
    scoped_file(const scoped_file&) = delete;
    scoped_file& operator=(const scoped_file&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// True when path names a regular file (or a link to one): what open_read
// can open.
bool can_open_read(const sys_path& path);

// True when path names a directory (not through a link at the name itself).
bool is_directory(const sys_path& path);

// Which file a name stands for: two names are the same file when both
// fields agree.
struct file_identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const file_identity& other) const {
        return device == other.device && inode == other.inode;
    }
};

// What a file is and holds at a moment: the same file with the same size and
// modification time has not been rewritten in between (a file renamed over
// it is another file).
struct file_state {
    file_identity identity;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const file_state& other) const {
        return identity == other.identity && size == other.size &&
               modified_ns == other.modified_ns;
    }
};

// The state of the file path leads to (links followed); false when nothing
// is there.
bool state_of(const sys_path& path, file_state& out);

// The identity of the file path leads to (links followed), or of what stands
// at the name itself (a link is its own file). False when nothing is there.
bool identity_of(const sys_path& path, file_identity& out);
bool identity_at_name(const sys_path& path, file_identity& out);

// Whether an output may be put in place of what stands at target: 0 when
// nothing does, or the running user may write it; else the error number
// opening it for writing gives (EACCES). A file that no one may write (made
// read-only by its owner) is refused even to a user the system lets write
// anything. Links and other things that are not regular files are replaced
// by name, so they are not looked at.
int replacement_refusal(const sys_path& target);

// Gives the new file fd the permission bits of the regular file standing at
// target, when there is one: a replaced output keeps the bits its owner set.
void take_permissions(int fd, const sys_path& target);

// Renames from over to, replacing whatever stands at to (a file, a link, a
// FIFO: the name is replaced, nothing is written through it).
bool rename_replacing(const sys_path& from, const sys_path& to);

// Whether a file that is open (for reading, on any thread) can be replaced
// by rename_replacing. Windows refuses while it is open.
bool open_files_may_be_replaced();

// Removes a file; the result is not reported.
void remove_file(const sys_path& path);

// A number that differs between calls and processes, for temporary names.
uint64_t unique_number();

// errno of the last failed call, and the system's text for an error number.
int errno_value();
std::string error_text(int error_number);

// --- Mapping ---------------------------------------------------------------

// Maps a whole file read-only. An empty file gives data nullptr and size 0.
// The mapping lasts until unmap_file. Returns false (with errno_value() set)
// when the file cannot be opened or mapped.
bool map_file_readonly(const sys_path& path, const uint8_t*& data, uint64_t& size);

// Releases what map_file_readonly gave (nothing for an empty file): on
// Windows a mapped file's directory cannot be removed while the view lasts.
void unmap_file(const uint8_t* data, uint64_t size);

// --- Directories -----------------------------------------------------------

// mkdir(path, 0777). True when this call made the directory.
bool make_directory(const sys_path& path);

// Removes a directory when it is empty; the result is not reported.
void remove_empty_directory(const sys_path& path);

// A directory entry the search found: its name as the system lists it, and
// the name the search compared (code page 932 where the listed name converts
// there and back, else the listed bytes).
struct listed_name {
    std::string os_name;
    std::string name;
};

// Looks in dir for a regular file (or a link to one) whose name is prefix,
// followed, when any_suffix is set, by any run of bytes (empty included).
// prefix is one component, without separators. Every byte of the prefix
// stands for itself ("*" and "?" too, as they come from input); letters A-Z
// match a-z, and bytes of double-byte characters compare exactly. A code
// page 932 prefix is compared with the listed names brought to code page
// 932; a prefix of system text with the names as listed. "." and "..",
// directories, FIFOs, sockets and devices never match. When several names
// match, the winner is the first in byte order after ASCII upper-casing
// (ties: raw byte order). False when none matches.
bool find_first_match(const sys_path& dir, const data_name& prefix, bool any_suffix,
                      listed_name& found);

// Renames without ever replacing an existing target. Returns false when the
// target exists or the rename fails otherwise.
bool rename_no_replace(const sys_path& from, const sys_path& to);

// --- Text ------------------------------------------------------------------

// The whole text from CP932 (Windows Shift_JIS) to UTF-8, and back, with the
// C library's iconv table. False (and out empty) when a byte sequence is not
// valid in the source or a character has no code in the target.
bool cp932_to_utf8(const std::string& cp932, std::string& utf8);
bool utf8_to_cp932(const std::string& utf8, std::string& cp932);

// Converts one Unicode code point to CP932 (Windows Shift_JIS) with the C
// library's iconv. Returns false when CP932 has no code for it.
bool code_point_to_cp932(uint32_t code_point, std::string& out);

// --- Memory ----------------------------------------------------------------

// From now on, blocks of at least the given size come straight from the
// system and go back to it when freed. The C library otherwise keeps freed
// large blocks for reuse in per-thread pools that it rarely trims: a program
// that frees on one thread what another allocated then holds far more memory
// than it uses. Applies to the whole process.
void return_large_blocks_to_system(size_t from_size);

// Asks the system to back the whole 2 MiB stretches of a large buffer with
// large pages, so that its first touch costs one fault per 2 MiB instead of
// one per 4 KiB. A hint: where the system has no such pages nothing changes.
void prefer_large_pages(void* buffer, size_t size);

// --- Processors ------------------------------------------------------------

// How many processors this process may run on (its affinity mask, so a run
// pinned to four of them counts four); at least 1.
unsigned usable_processor_count();

// --- Requests to stop -----------------------------------------------------

// From now on, when the process is asked to stop (SIGINT, SIGTERM, SIGHUP;
// on Windows Ctrl-C, Ctrl-Break and the console window closing), calls
// cleanup once, on a thread of its own (it may take locks), and then ends the
// process as the request would have: on Linux by the same signal, which a
// shell shows as 128 + its number; on Windows with STATUS_CONTROL_C_EXIT. A
// signal the process was started with ignored (nohup) stays ignored. The
// first call counts; later ones change nothing.
void on_stop_request(void (*cleanup)());

// --- Faults ----------------------------------------------------------------

// Receives a fault's structured-exception code and the address of the
// instruction at which it happened. Must end the process; it runs inside a
// signal handler, so it may only make async-signal-safe calls.
using fault_reporter = void (*)(uint32_t code, uintptr_t address);

// Makes reporter the last-chance handler of SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP and SIGABRT, run on an alternate signal stack (so that a stack
// overflow is still reported). Each signal is mapped onto the code that
// Windows reports for the same fault; the address is the interrupted
// instruction pointer, not the faulting data address. In sanitized builds a
// signal whose handler the sanitizer runtime already installed keeps it, so
// that its report is not hidden. On Windows the reporter is the unhandled-
// exception filter (with the structured exception's own code and address),
// a stack overflow is reported from a thread started here, and abort()
// arrives as 0x40000015.
void install_fault_handlers(fault_reporter reporter);

// Ends the process at once with the given status: no exit handlers, no
// static destructors, nothing buffered on the standard streams written out.
// Safe to call from a fault handler.
[[noreturn]] void end_process_now(int status);

}  // namespace platform
