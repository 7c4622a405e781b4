// Output files that never leave a user's file half written: the bytes go to
// a temporary file beside the target, which replaces the target only once it
// is whole on disk. An output never replaces the run's own input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/platform/platform.h"
#include "common/platform/sys_path.h"

enum class output_status {
    written,  // the target now holds every byte
    refused,  // not written on purpose (the target is the run's input, or its
              // format cannot hold the picture); reported, nothing changed
    failed,   // a write failed; reported, the target as it was
};

// Marks a file as the run's input for the object's lifetime: no output_file
// replaces it. The identity is taken when the object is made.
class run_input {
public:
    explicit run_input(const sys_path& path);
    ~run_input();
    run_input(const run_input&) = delete;
    run_input& operator=(const run_input&) = delete;

private:
    bool marked_ = false;
    platform::file_identity identity_;
};

// True when the file standing at name is one of the marked inputs.
bool is_run_input(const sys_path& name);

class output_file {
public:
    // Creates the temporary file. When it cannot be created the run ends with
    // "Could not open TARGET (REASON)\n", as for any output that cannot be
    // opened; a target that is a run input is refused at commit instead.
    explicit output_file(sys_path target);
    // Removes the temporary file when it was not committed.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // The number of bytes the file will hold, when known before they are
    // written: lets the file system set their room aside at once.
    void expect_size(uint64_t bytes);

    // Appends bytes; after a failure the rest is ignored and commit reports.
    void write(const void* data, size_t n);

    // Writes n bytes over bytes already written at position; the next write
    // still appends. For a header whose fields are known only once what
    // follows it is written.
    void write_over(uint64_t position, const void* data, size_t n);

    // Appends n bytes of another open file from position. Returns false when
    // that file ends early or cannot be read (the output is then incomplete:
    // do not commit it); a failed write shows at commit, as for write.
    bool copy_from(int fd, uint64_t position, uint64_t n);

    // An output opened ahead of its turn, by a worker thread: nullptr (and
    // nothing said) where the constructor would refuse the target or end the
    // run, so that the caller opens it again in its turn and the run says
    // and does what it would have. Until committed it is a hidden temporary
    // file that goes when the object goes or the run ends through
    // fatal_exit.
    static std::unique_ptr<output_file> open_ahead(const sys_path& target);

    // Closes the temporary file once everything is written, so that outputs
    // written ahead hold no descriptor while they wait; a failure shows at
    // commit. Nothing may be written after it.
    void close_written();

    // The temporary file the bytes go to until commit (empty when there is
    // none): for a run that reads its output back before putting it in place.
    const sys_path& temporary() const { return temporary_; }

    // Whether a write, copy or close has failed so far (commit would say so).
    bool failed() const { return error_ != 0; }

    // Gives up the output without a word: the temporary file goes now.
    // Nothing may be written or committed after it.
    void discard();

    // Closes and renames over the target, or reports why not: "Could not
    // write TARGET (REASON)\n" after a failed write, close or rename,
    // "TARGET: would replace the run's input, not written\n" for an input.
    output_status commit();

private:
    struct quietly {};
    output_file(sys_path target, quietly);
    // The temporary file, or the error number of the last attempt.
    int create_temporary();
    [[noreturn]] void cannot_open(int error);

    sys_path target_;
    sys_path temporary_;  // empty when there is none
    int fd_ = -1;
    int error_ = 0;  // the first failure's error number
    bool refused_ = false;
    bool unholdable_ = false;  // the system cannot hold the target's name
};
