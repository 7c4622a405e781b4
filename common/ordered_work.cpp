/*
 * Two queues under lock_ share the pieces: to_prepare_ feeds the workers, in_flight_ keeps the
 * order for the calling thread. submit_sized makes room, finishing the oldest pieces itself when
 * it must, and queues the new one; work prepares it with the lock released and signals
 * piece_prepared_; finish_oldest takes it from the front and runs its finish. reserved_ is the sum
 * of the costs in in_flight_.
 */
#include "common/ordered_work.h"

#include <algorithm>
#include <system_error>

ordered_work::ordered_work(unsigned workers, uint64_t budget, unsigned pieces_per_worker)
    : budget_(budget) {
    try {
        threads_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back(&ordered_work::work, this);
    } catch (const std::system_error&) {
        // A thread the system refuses to start is one worker fewer.
    }
    max_pieces_ = threads_.size() * std::max(1u, pieces_per_worker);
}

ordered_work::~ordered_work() {
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ordered_work::work() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        work_ready_.wait(held, [&] { return stopping_ || !to_prepare_.empty(); });
        // Tested before the queue, so pieces still waiting are dropped at shutdown.
        if (stopping_) return;
        std::shared_ptr<piece> p = std::move(to_prepare_.front());
        to_prepare_.pop_front();
        ++preparing_;
        held.unlock();
        uint64_t holds = p->cost;
        try {
            holds = std::min(p->cost, p->prepare());
        } catch (...) {
            p->failure = std::current_exception();
        }
        held.lock();
        // Gives back the unused part: with cost 100 and 30 really held, 70 is freed now and
        // finish_oldest frees the other 30. After an exception holds is still the full cost, so
        // nothing is freed here.
        reserved_ -= p->cost - holds;
        p->cost = holds;
        p->prepared = true;
        --preparing_;
        piece_prepared_.notify_all();
    }
}

void ordered_work::finish_oldest() {
    std::shared_ptr<piece> oldest;
    {
        std::unique_lock<std::mutex> held(lock_);
        piece_prepared_.wait(held, [&] { return in_flight_.front()->prepared; });
        oldest = std::move(in_flight_.front());
        in_flight_.pop_front();
        reserved_ -= oldest->cost;
    }
    if (oldest->failure) {
        discard_pending();
        std::rethrow_exception(oldest->failure);
    }
    try {
        oldest->finish();
    } catch (...) {
        discard_pending();
        throw;
    }
}

void ordered_work::submit(uint64_t cost, std::function<void()> prepare,
                          std::function<void()> finish) {
    submit_sized(
        cost,
        [cost, prepare = std::move(prepare)] {
            prepare();
            return cost;
        },
        std::move(finish));
}

void ordered_work::submit_sized(uint64_t cost, std::function<uint64_t()> prepare,
                                std::function<void()> finish) {
    if (threads_.empty()) {
        prepare();
        finish();
        return;
    }
    // Room comes when the oldest piece is finished here, or when a piece
    // in preparation turns out to hold less than it reserved.
    for (;;) {
        {
            std::unique_lock<std::mutex> held(lock_);
            // An empty queue admits a piece of any cost; otherwise one larger than the budget
            // would wait forever. With budget 100 and 80 reserved, a cost of 30 waits.
            auto fits = [&] {
                return in_flight_.empty() ||
                       (in_flight_.size() < max_pieces_ && reserved_ + cost <= budget_);
            };
            piece_prepared_.wait(held, [&] { return fits() || in_flight_.front()->prepared; });
            if (fits()) break;
        }
        finish_oldest();
    }
    auto p = std::make_shared<piece>();
    p->cost = cost;
    p->prepare = std::move(prepare);
    p->finish = std::move(finish);
    {
        std::lock_guard<std::mutex> held(lock_);
        reserved_ += cost;
        in_flight_.push_back(p);
        to_prepare_.push_back(std::move(p));
    }
    work_ready_.notify_one();
}

void ordered_work::drain() {
    for (;;) {
        {
            std::lock_guard<std::mutex> held(lock_);
            if (in_flight_.empty()) return;
        }
        finish_oldest();
    }
}

void ordered_work::discard_pending() {
    std::unique_lock<std::mutex> held(lock_);
    // Emptied first so that no worker takes another piece during the wait. reserved_ is zeroed
    // only after it, since a worker still preparing subtracts from it when done.
    to_prepare_.clear();
    piece_prepared_.wait(held, [&] { return preparing_ == 0; });
    in_flight_.clear();
    reserved_ = 0;
}
