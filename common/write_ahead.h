// Outputs that worker threads write ahead of their turn, kept to what a run
// on one thread would give. A write ahead that fails (a full disk) may have
// failed only because later outputs, written ahead beside it, held space
// that the one-thread run would not have used yet: its output is then
// written again in its turn, and so is every output after it, once the ones
// written ahead are gone. The number of outputs waiting is held small, so
// that few temporary files exist at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

class output_file;

class write_ahead_gate {
public:
    explicit write_ahead_gate(size_t most_waiting) : most_waiting_(most_waiting) {}
    write_ahead_gate(const write_ahead_gate&) = delete;
    write_ahead_gate& operator=(const write_ahead_gate&) = delete;

    // On a worker, before it writes an output ahead: false when the output
    // is to be left to its turn (writes ahead have stopped, or enough
    // outputs are waiting already). After true, leave must follow.
    bool enter();
    // After enter: the output written ahead, now waiting for its turn, or
    // nullptr when none was made.
    void leave(output_file* waiting);

    // In an output's turn, on the run's thread: whether the output written
    // ahead may be committed. False when it failed or was discarded: the
    // caller drops it and writes the output itself, after stop().
    bool may_commit(output_file* written_ahead);

    // On the run's thread: no more writes ahead, and the outputs still
    // waiting (or being written) are discarded, once. True when that call
    // stopped them and something else was written ahead: a failed write may
    // then be tried again.
    bool stop();

private:
    std::mutex lock_;
    std::condition_variable writers_done_;
    const size_t most_waiting_;
    size_t writing_ = 0;
    bool stopped_ = false;
    std::set<output_file*> waiting_;
};
