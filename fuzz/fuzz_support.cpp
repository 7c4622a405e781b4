#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"

namespace {

void remove_tree_contents(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string path = dir + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            remove_tree_contents(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    closedir(d);
}

// The code under test prints through the stdio streams; pointing them at
// /dev/null keeps the fuzzer fast, while the sanitizers, which write to
// file descriptor 2 directly, still report.
FILE* null_stream() {
    static FILE* f = fopen("/dev/null", "w");
    return f;
}

// The directory mkdtemp made for this process, kept in plain storage that
// outlives every static object, so that the exit handler can still read it.
char made_dir[4096];
pid_t made_by = 0;

// At the process's exit: the scratch directory goes, with whatever the
// target left in it. Only the process that made it removes it (a child
// that forked without exec and exits must not take its parent's), and
// nothing else is touched. libFuzzer ends through exit() after a replay, a
// -runs or -max_total_time limit and a run of single inputs; after a crash,
// a timeout or Ctrl-C it calls _Exit, and the directory then stays with the
// input that was being run.
void remove_scratch_dir() {
    if (made_dir[0] == '\0' || getpid() != made_by) return;
    remove_tree_contents(made_dir);
    rmdir(made_dir);
}

}  // namespace

const std::string& scratch_dir() {
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/partsuite-fuzz-XXXXXX";
        if (templ.size() >= sizeof made_dir) abort();
        char buf[sizeof made_dir];
        snprintf(buf, sizeof buf, "%s", templ.c_str());
        if (mkdtemp(buf) == nullptr) abort();
        snprintf(made_dir, sizeof made_dir, "%s", buf);
        made_by = getpid();
        if (atexit(remove_scratch_dir) != 0) abort();
        return std::string(buf);
    }();
    return dir;
}

void clear_scratch_dir() { remove_tree_contents(scratch_dir()); }

std::string write_input_file(const uint8_t* data, size_t size, const std::string& extension) {
    std::string path = scratch_dir() + "/input" + extension;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size != 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return path;
}

void run_catching_fatal(const std::function<void()>& body) {
    FILE* saved_out = stdout;
    FILE* saved_err = stderr;
    stdout = null_stream();
    stderr = null_stream();
    fatal_exit_handler previous = set_fatal_exit_handler(throw_on_fatal_exit);
    try {
        body();
    } catch (const fatal_exit_called&) {
        // A clean fatal end: a message and status -1, which is what bad input
        // is allowed to produce.
    }
    set_fatal_exit_handler(previous);
    stdout = saved_out;
    stderr = saved_err;
}

void touch_every_page(const uint8_t* data, size_t size) {
    static volatile uint8_t sink;
    for (size_t i = 0; i < size; i += 4096) sink = sink ^ data[i];
    if (size != 0) sink = sink ^ data[size - 1];
}
