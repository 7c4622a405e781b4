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

}  // namespace

const std::string& scratch_dir() {
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/partsuite-fuzz-XXXXXX";
        char buf[4096];
        snprintf(buf, sizeof buf, "%s", templ.c_str());
        if (mkdtemp(buf) == nullptr) abort();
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
