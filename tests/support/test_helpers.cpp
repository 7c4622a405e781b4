#include "support/test_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <algorithm>

#include <gtest/gtest.h>

#include "common/fatal.h"

namespace {

void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (struct dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                remove_tree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string slurp_fd(int fd) {
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

}  // namespace

scoped_temp_dir::scoped_temp_dir() {
    char cwd[8192];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd");
    previous_cwd_ = cwd;
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/partsuite-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = buf.data();
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir");
}

scoped_temp_dir::~scoped_temp_dir() {
    if (chdir(previous_cwd_.c_str()) != 0) {
        // nothing sensible to do in a destructor
    }
    remove_tree(path_);
}

bytes read_file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string read_file_text(const std::string& path) {
    bytes b = read_file_bytes(path);
    return std::string(b.begin(), b.end());
}

void write_file_bytes(const std::string& path, const bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void write_file_text(const std::string& path, const std::string& text) {
    write_file_bytes(path, bytes(text.begin(), text.end()));
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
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

run_result capture_fatal(const std::function<void()>& body) {
    run_result result;
    fflush(stdout);
    fflush(stderr);
    FILE* out_tmp = tmpfile();
    FILE* err_tmp = tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(out_tmp), 1);
    dup2(fileno(err_tmp), 2);
    fatal_exit_handler previous = set_fatal_exit_handler(throw_on_fatal_exit);
    try {
        body();
        result.status = 0;
    } catch (const fatal_exit_called& e) {
        result.status = e.status;
    }
    set_fatal_exit_handler(previous);
    fflush(stdout);
    fflush(stderr);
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

run_result run_in_process(int (*run)(int, char**), const std::vector<std::string>& args) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = 0;
    run_result r = capture_fatal([&] { status = run(int(storage.size()), argv.data()); });
    if (r.status == 0) r.status = status;
    return r;
}

scoped_file_size_limit::scoped_file_size_limit(uint64_t bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

scoped_file_size_limit::~scoped_file_size_limit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_;
    setrlimit(RLIMIT_FSIZE, &limit);
}

run_result run_program(const std::string& program, const std::vector<std::string>& args) {
    return run_program_limited(program, args, 0);
}

// address_space_bytes 0: no limit.
run_result run_program_limited(const std::string& program, const std::vector<std::string>& args,
                               uint64_t address_space_bytes) {
    run_result result;
    FILE* out_tmp = tmpfile();
    FILE* err_tmp = tmpfile();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out_tmp), 1);
        dup2(fileno(err_tmp), 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (address_space_bytes != 0) {
            struct rlimit limit = {rlim_t(address_space_bytes), rlim_t(address_space_bytes)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        std::vector<char*> argv;
        std::string prog = program;
        argv.push_back(prog.data());
        std::vector<std::string> storage = args;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage = {};
    wait4(pid, &wstatus, 0, &usage);
    result.peak_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
    result.out = slurp_fd(fileno(out_tmp));
    result.err = slurp_fd(fileno(err_tmp));
    fclose(out_tmp);
    fclose(err_tmp);
    return result;
}

std::string tool_path(const std::string& name) { return std::string(TOOLS_BIN_DIR) + "/" + name; }

std::string test_data_dir() { return TEST_DATA_DIR; }

void append_u32le(bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void append_u64le(bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
