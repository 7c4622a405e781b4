#include "common/write_ahead.h"

#include "common/output_file.h"

bool write_ahead_gate::enter() {
    std::lock_guard<std::mutex> held(lock_);
    if (stopped_ || waiting_.size() + writing_ >= most_waiting_) return false;
    ++writing_;
    return true;
}

void write_ahead_gate::leave(output_file* waiting) {
    std::lock_guard<std::mutex> held(lock_);
    --writing_;
    if (waiting != nullptr) waiting_.insert(waiting);
    writers_done_.notify_all();
}

bool write_ahead_gate::may_commit(output_file* written_ahead) {
    bool waited;
    {
        std::lock_guard<std::mutex> held(lock_);
        waited = waiting_.erase(written_ahead) != 0;
    }
    if (waited && !written_ahead->failed()) return true;
    stop();
    return false;
}

bool write_ahead_gate::stop() {
    std::unique_lock<std::mutex> held(lock_);
    if (stopped_) return false;
    // From here on outputs are written in their turns, into the space a
    // one-thread run would find: nothing of a later output may hold any, so
    // those written ahead (and being written) go first.
    stopped_ = true;
    writers_done_.wait(held, [&] { return writing_ == 0; });
    const bool any = !waiting_.empty();
    for (output_file* out : waiting_) out->discard();
    waiting_.clear();
    return any;
}
