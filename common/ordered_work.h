// Work done on worker threads and finished on the calling thread in the
// order it was handed in: a tool composes its outputs in parallel while
// every message, file and status comes out as a run on one thread gives
// them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ordered_work {
public:
    // workers 0 (or threads the system refuses) runs each piece wholly in
    // submit. Pieces in flight hold at most budget bytes by their costs, or
    // are a single piece; each worker runs at most pieces_per_worker pieces
    // ahead of the one being finished.
    ordered_work(unsigned workers, uint64_t budget, unsigned pieces_per_worker = 4);
    // Stops and joins the workers; pieces not finished are dropped.
    ~ordered_work();
    ordered_work(const ordered_work&) = delete;
    ordered_work& operator=(const ordered_work&) = delete;

    // prepare runs on a worker (it must print nothing, and what it writes
    // must stay out of sight until finish: hidden temporary files),
    // then finish on this thread once every earlier piece is finished. An
    // exception from prepare is thrown here in place of that finish; one
    // from finish leaves through submit or drain. Either way the pieces
    // after it are dropped.
    void submit(uint64_t cost, std::function<void()> prepare, std::function<void()> finish);

    // The same for a piece whose cost is known only once it is prepared:
    // most is reserved while it is, then prepare's result (what the piece
    // really holds, taken as most when larger) until it is finished.
    void submit_sized(uint64_t most, std::function<uint64_t()> prepare,
                      std::function<void()> finish);

    // Finishes every piece handed in.
    void drain();

    // Drops the pieces not yet finished, once no worker is still preparing
    // one: what they read may go away after this. For a caller that leaves
    // through an exception.
    void discard_pending();

    unsigned workers() const { return unsigned(threads_.size()); }

private:
    struct piece {
        uint64_t cost = 0;
        std::function<uint64_t()> prepare;  // the bytes the prepared piece holds
        std::function<void()> finish;
        bool prepared = false;
        std::exception_ptr failure;
    };

    void work();
    void finish_oldest();

    const uint64_t budget_;
    size_t max_pieces_ = 0;
    std::mutex lock_;
    std::condition_variable work_ready_;
    std::condition_variable piece_prepared_;
    std::deque<std::shared_ptr<piece>> in_flight_;  // handed-in order
    std::deque<std::shared_ptr<piece>> to_prepare_;
    unsigned preparing_ = 0;
    uint64_t reserved_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
