#include "packsplit/entry_pipeline.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform/platform.h"

namespace {

// Room for entries in flight beyond (workers + 1) / 2 of the largest load
// cost; the rest of the 32 MiB that the run may take beyond (workers + 1)
// entries is left to the TOC, the buffers' rounding and the program itself.
constexpr uint64_t base_budget = uint64_t(16) << 20;
constexpr size_t large_block = size_t(256) << 10;
// Planned jobs a worker may run ahead of the writer, per worker: enough to
// keep every worker busy through a run of small entries.
constexpr size_t jobs_ahead_per_worker = 16;

struct queued_job {
    entry_job job;
    uint64_t cost = 0;  // bytes reserved for it: what its load holds at most
    bool loaded = false;
    std::exception_ptr failure;  // what its load threw
};

// Everything the writer and the workers share, under one lock.
struct pipeline_state {
    std::mutex lock;
    std::condition_variable work_ready;   // workers wait for jobs to load
    std::condition_variable job_loaded;   // the writer waits for loads
    std::deque<std::unique_ptr<queued_job>> in_flight;  // TOC order, the writer's next first
    std::deque<queued_job*> to_load;                     // TOC order
    buffer_pool buffers{base_budget};
    uint64_t reserved = 0;
    uint64_t largest_cost = 0;
    bool stopping = false;
};

void work(pipeline_state& state, int fd, const prepare_stage& prepare) {
    std::unique_lock<std::mutex> held(state.lock);
    for (;;) {
        state.work_ready.wait(held, [&] { return state.stopping || !state.to_load.empty(); });
        if (state.stopping) return;
        queued_job* q = state.to_load.front();
        state.to_load.pop_front();
        held.unlock();
        try {
            q->job.loaded = load_entry(fd, q->job.position, q->job.record.byte_length, &state.buffers);
            prepare(q->job);
            if (q->job.output) {
                state.buffers.give_back(std::move(q->job.loaded.content.buffer));
                q->job.loaded.content.data = nullptr;
                q->job.loaded.held = 0;
            }
        } catch (...) {
            q->failure = std::current_exception();
        }
        held.lock();
        // A decoded entry has let its stored bytes go.
        const uint64_t now_held = q->failure ? 0 : q->job.loaded.held;
        if (now_held < q->cost) {
            state.reserved -= q->cost - now_held;
            q->cost = now_held;
        }
        q->loaded = true;
        state.job_loaded.notify_one();
    }
}

// Starts the workers; stops and joins them however the writer leaves. A
// thread the system refuses to start is one worker fewer.
class worker_pool {
public:
    worker_pool(pipeline_state& state, int fd, const prepare_stage& prepare, unsigned count)
        : state_(state) {
        try {
            threads_.reserve(count);
            for (unsigned i = 0; i < count; ++i)
                threads_.emplace_back(work, std::ref(state), fd, std::cref(prepare));
        } catch (const std::system_error&) {
        }
    }
    ~worker_pool() {
        {
            std::lock_guard<std::mutex> held(state_.lock);
            state_.stopping = true;
        }
        state_.work_ready.notify_all();
        for (auto& t : threads_) t.join();
    }
    unsigned size() const { return unsigned(threads_.size()); }
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

private:
    pipeline_state& state_;
    std::vector<std::thread> threads_;
};

void run_serially(int fd, const plan_stage& plan, const finish_stage& finish) {
    for (;;) {
        entry_job job;
        if (!plan(job)) return;
        if (job.needs_load) job.loaded = load_entry(fd, job.position, job.record.byte_length);
        finish(job);
        if (job.ends_run) return;
    }
}

}  // namespace

void run_entry_pipeline(int fd, const plan_stage& plan, const prepare_stage& prepare,
                        const finish_stage& finish, unsigned workers) {
    if (workers == 0) return run_serially(fd, plan, finish);

    // Entry buffers are allocated on the workers and freed on the writer; the
    // pool below keeps the ones worth keeping, the rest goes back at once.
    platform::return_large_blocks_to_system(large_block);
    pipeline_state state;
    worker_pool pool(state, fd, prepare, workers);
    if (pool.size() == 0) return run_serially(fd, plan, finish);
    workers = pool.size();
    const size_t max_jobs = size_t(workers) * jobs_ahead_per_worker;
    // Whether a job of this cost may join the ones in flight. Costs are at
    // most twice the largest entry, so the limit is at most 32 MiB +
    // (workers + 1) x the largest entry; a job always goes alone.
    auto budget = [&](uint64_t largest) { return base_budget + (workers + 1) * largest / 2; };
    auto admissible = [&](uint64_t cost) {
        if (state.in_flight.empty()) return true;
        if (state.in_flight.size() >= max_jobs) return false;
        const uint64_t largest = cost > state.largest_cost ? cost : state.largest_cost;
        return state.reserved + cost <= budget(largest);
    };

    std::unique_ptr<queued_job> next;  // planned, waiting for room
    bool planned_all = false;
    std::unique_lock<std::mutex> held(state.lock);
    for (;;) {
        // Plan and admit as far as the budget allows.
        for (;;) {
            if (!next && !planned_all) {
                held.unlock();
                next.reset(new queued_job);
                if (!plan(next->job)) {
                    next.reset();
                    planned_all = true;
                } else {
                    if (next->job.ends_run) planned_all = true;
                    if (next->job.needs_load)
                        next->cost = load_cost(fd, next->job.position, next->job.record.byte_length);
                    else
                        next->loaded = true;
                }
                held.lock();
                continue;
            }
            if (!next || !admissible(next->cost)) break;
            state.reserved += next->cost;
            if (next->cost > state.largest_cost) {
                state.largest_cost = next->cost;
                // Buffers kept for reuse count within the same budget.
                state.buffers.set_limit(budget(state.largest_cost));
            }
            queued_job* q = next.get();
            state.in_flight.push_back(std::move(next));
            if (!q->loaded) {
                state.to_load.push_back(q);
                state.work_ready.notify_one();
            }
        }
        if (state.in_flight.empty()) return;
        if (!state.in_flight.front()->loaded) {
            // Any load that ends may also have made room for the next job.
            state.job_loaded.wait(held);
            continue;
        }
        std::unique_ptr<queued_job> done = std::move(state.in_flight.front());
        state.in_flight.pop_front();
        held.unlock();
        if (done->failure) std::rethrow_exception(done->failure);
        finish(done->job);
        const uint64_t released = done->cost;
        state.buffers.give_back(std::move(done->job.loaded.content.buffer));
        done.reset();
        held.lock();
        state.reserved -= released;
    }
}
