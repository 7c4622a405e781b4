#include "common/output_file.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "common/message_text.h"
#include "common/output_report.h"
#include "common/path_helpers.h"

namespace {

// Identities of the inputs of the current run. Runs are single-threaded; the
// tests run one after another in one process, so marks come and go.
std::vector<platform::file_identity>& marked_inputs() {
    static std::vector<platform::file_identity> inputs;
    return inputs;
}

// Hidden, short (a name near the file system's length limit must still fit
// beside it) and unlikely to meet a user's file; create_new refuses to reuse
// anything that stands there.
sys_path temporary_name_for(const sys_path& target, uint64_t number) {
    return target.directory_part().child(
        format_string(".partsuite-%016llx.tmp", static_cast<unsigned long long>(number)).c_str());
}

// Temporary files not yet renamed or removed, so that a run that ends
// through fatal_exit (which does not unwind) or is asked to stop (Ctrl-C,
// SIGTERM, SIGHUP) leaves none, whichever thread made them. A file is
// created and put in place under the lock, so none is made or committed
// after the sweep.
class live_temporaries {
public:
    live_temporaries() {
        add_fatal_exit_cleanup([](bool process_ends) { instance().remove_all(process_ends); });
    }
    // Never destroyed: worker threads may still be writing while exit runs
    // the destructors of statics.
    static live_temporaries& instance() {
        static live_temporaries* registry = new live_temporaries;
        return *registry;
    }
    // Creates the file and records it (-1 when it cannot be created).
    int create(const sys_path& name) {
        // Until a run holds a temporary file, a request to stop has nothing
        // to clean up and may end it as it always did.
        platform::on_stop_request([] { instance().remove_all(true); });
        std::unique_lock<std::mutex> held(lock_);
        // The process is ending: nothing new is made, and nothing is said
        // about it either.
        if (ending_) never_.wait(held, [] { return false; });
        const int fd = platform::create_new(name);
        if (fd >= 0) names_.insert(name);
        return fd;
    }
    void forget(const sys_path& name) {
        std::lock_guard<std::mutex> held(lock_);
        names_.erase(name);
    }
    // Renames the temporary file over target and forgets it. Once the
    // process is ending nothing more is committed: the caller waits for the
    // end.
    bool put_in_place(const sys_path& temporary, const sys_path& target) {
        std::unique_lock<std::mutex> held(lock_);
        if (ending_) never_.wait(held, [] { return false; });
        if (!platform::rename_replacing(temporary, target)) return false;
        names_.erase(temporary);
        return true;
    }

private:
    // When the process goes on (tests and fuzzers unwind from a fatal end)
    // later runs create files again.
    void remove_all(bool process_ends) {
        std::lock_guard<std::mutex> held(lock_);
        for (const sys_path& name : names_) platform::remove_file(name);
        names_.clear();
        ending_ = process_ends;
    }
    std::mutex lock_;
    std::condition_variable never_;
    std::set<sys_path> names_;
    bool ending_ = false;
};

// Registered before main, so that the sweep runs however the run ends.
const live_temporaries& registered_temporaries = live_temporaries::instance();

}  // namespace

run_input::run_input(const sys_path& path) {
    if (platform::identity_of(path, identity_)) {
        marked_inputs().push_back(identity_);
        marked_ = true;
    }
}

run_input::~run_input() {
    if (!marked_) return;
    auto& inputs = marked_inputs();
    auto at = std::find(inputs.rbegin(), inputs.rend(), identity_);
    if (at != inputs.rend()) inputs.erase(std::next(at).base());
}

bool is_run_input(const sys_path& name) {
    platform::file_identity identity;
    if (!platform::identity_at_name(name, identity)) return false;
    const auto& inputs = marked_inputs();
    return std::find(inputs.begin(), inputs.end(), identity) != inputs.end();
}

output_file::output_file(sys_path target) : target_(std::move(target)) {
    if (is_run_input(target_)) {
        refused_ = true;
        return;
    }
    const int error = create_temporary();
    // A name the system cannot hold is an output that is not written, said
    // at commit; the run goes on.
    if (fd_ < 0 && !platform::system_can_hold_name(target_.file_name())) {
        unholdable_ = true;
        error_ = EINVAL;
        return;
    }
    if (fd_ < 0) cannot_open(error);
}

output_file::output_file(sys_path target, quietly) : target_(std::move(target)) {
    if (!is_run_input(target_)) create_temporary();
}

std::unique_ptr<output_file> output_file::open_ahead(const sys_path& target) {
    std::unique_ptr<output_file> out(new output_file(target, quietly{}));
    if (out->fd_ < 0) out.reset();
    return out;
}

int output_file::create_temporary() {
    // Renaming a file over a directory, or to a name without a file part,
    // fails late; say so where the output is opened, as opening such a name
    // for writing would.
    const std::string name = target_.file_name();
    int error = name.empty() ? (target_.empty() ? ENOENT : EISDIR) : EISDIR;
    // A file its owner made read-only is not replaced, as opening it for
    // writing would have failed.
    const int refusal = name.empty() ? 0 : platform::replacement_refusal(target_);
    if (refusal != 0) return refusal;
    if (!name.empty() && !platform::is_directory(target_)) {
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            temporary_ = temporary_name_for(target_, platform::unique_number());
            fd_ = live_temporaries::instance().create(temporary_);
            error = platform::errno_value();
            if (fd_ < 0 && error != EEXIST) break;
        }
    }
    if (fd_ < 0) {
        temporary_ = sys_path();
        return error;
    }
    platform::take_permissions(fd_, target_);
    return error;
}

void output_file::cannot_open(int error) {
    fatal_error("Could not open %s (%s)\n", shown_in_message(target_).c_str(),
                platform::error_text(error).c_str());
}

output_file::~output_file() {
    if (fd_ >= 0) platform::close_file(fd_);
    if (!temporary_.empty()) {
        platform::remove_file(temporary_);
        live_temporaries::instance().forget(temporary_);
    }
}

void output_file::discard() {
    if (fd_ >= 0) platform::close_file(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        platform::remove_file(temporary_);
        live_temporaries::instance().forget(temporary_);
        temporary_ = sys_path();
    }
    if (error_ == 0) error_ = ECANCELED;
}

void output_file::expect_size(uint64_t bytes) {
    if (fd_ >= 0 && error_ == 0) platform::expect_file_size(fd_, bytes);
}

void output_file::write(const void* data, size_t n) {
    // Bytes after close_written would be lost: the output must not be
    // committed without them.
    if (fd_ < 0 && !temporary_.empty() && error_ == 0 && n != 0) error_ = EBADF;
    if (fd_ < 0 || error_ != 0 || n == 0) return;
    if (!platform::write_fully(fd_, data, n)) error_ = platform::errno_value();
}

void output_file::write_over(uint64_t position, const void* data, size_t n) {
    if (fd_ < 0 && !temporary_.empty() && error_ == 0 && n != 0) error_ = EBADF;
    if (fd_ < 0 || error_ != 0 || n == 0) return;
    const int64_t end = platform::file_size(fd_);
    if (end < 0 || position > uint64_t(end) || n > uint64_t(end) - position) {
        error_ = end < 0 ? platform::errno_value() : EINVAL;
        return;
    }
    if (!platform::seek_to(fd_, position) || !platform::write_fully(fd_, data, n) ||
        !platform::seek_to(fd_, uint64_t(end))) {
        const int error = platform::errno_value();
        error_ = error != 0 ? error : EIO;
    }
}

bool output_file::copy_from(int fd, uint64_t position, uint64_t n) {
    if (fd_ < 0 || error_ != 0 || n == 0) return true;
    switch (platform::copy_from_file(fd, position, fd_, n)) {
        case platform::copy_result::ok: return true;
        case platform::copy_result::source_ended: return false;
        case platform::copy_result::write_failed: error_ = platform::errno_value(); return true;
    }
    return true;
}

void output_file::close_written() {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (!platform::close_checked(fd) && error_ == 0) error_ = platform::errno_value();
}

output_status output_file::commit() {
    if (unholdable_) {
        std::fprintf(stderr, "Could not write %s (%s)\n", shown_in_message(target_).c_str(),
                     platform::error_text(error_).c_str());
        return output_status::refused;
    }
    if (refused_ || is_run_input(target_)) {
        std::fprintf(stderr, "%s: would replace the run's input, not written\n",
                     shown_in_message(target_).c_str());
        return output_status::refused;
    }
    // A file the system finds under another name (another letter case, an
    // 8.3 alias) is another file: it is not replaced.
    std::string held;
    if (platform::held_under_another_name(target_, held)) {
        const sys_path other = target_.directory_part().child(held, held);
        std::fprintf(stderr, "%s: would replace %s, not written\n", shown_in_message(target_).c_str(),
                     shown_in_message(other).c_str());
        return output_status::refused;
    }
    close_written();
    if (error_ == 0 && !live_temporaries::instance().put_in_place(temporary_, target_)) {
        const int error = platform::errno_value();
        if (!platform::system_can_hold_name(target_.file_name())) {
            // A name the system cannot hold: not written, the run goes on.
            std::fprintf(stderr, "Could not write %s (%s)\n", shown_in_message(target_).c_str(),
                         platform::error_text(EINVAL).c_str());
            return output_status::refused;  // the destructor removes the temporary file
        }
        // A name the file system cannot hold (too long, say) is an output
        // that cannot be created at all, as opening it would have shown.
        if (error == ENAMETOOLONG || error == ENOENT || error == ENOTDIR || error == EISDIR) {
            platform::remove_file(temporary_);
            live_temporaries::instance().forget(temporary_);
            temporary_ = sys_path();
            cannot_open(error);
        }
        error_ = error;
    }
    if (error_ != 0) {
        std::fprintf(stderr, "Could not write %s (%s)\n", shown_in_message(target_).c_str(),
                     platform::error_text(error_).c_str());
        return output_status::failed;  // the destructor removes the temporary file
    }
    temporary_ = sys_path();
    if (target_.is_mapped())
        std::fprintf(stderr, "%s: written as %s (not a Windows file name)\n",
                     shown_in_message(target_).c_str(),
                     shown_in_message(sys_path::as_given(target_.os())).c_str());
    output_report::note_written(target_);
    return output_status::written;
}
