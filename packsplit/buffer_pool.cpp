#include "packsplit/buffer_pool.h"

#include <utility>

#include "common/platform/platform.h"

namespace {

// Capacities are whole numbers of this, so that buffers of near sizes can
// stand in for one another.
constexpr uint64_t granule = uint64_t(256) << 10;

// A kept buffer serves a request when it is at most this much larger.
uint64_t slack_for(uint64_t size) { return size / 4 + granule; }

// Buffers from this size on may hold a whole 2 MiB stretch for a large page.
constexpr uint64_t large_page_worthy = uint64_t(2) << 20;

}  // namespace

std::unique_ptr<uint8_t[]> buffer_pool::take(uint64_t size) {
    const uint64_t capacity = (size + granule - 1) / granule * granule;
    std::lock_guard<std::mutex> held(lock_);
    auto fit = kept_.lower_bound(capacity);
    std::unique_ptr<uint8_t[]> buffer;
    uint64_t got = 0;
    if (fit != kept_.end() && fit->first <= capacity + slack_for(capacity)) {
        got = fit->first;
        buffer = std::move(fit->second);
        kept_.erase(fit);
    } else {
        // Largest first: the fewest buffers let go for the room needed.
        while (!kept_.empty() && total_ + capacity > limit_) {
            auto largest = std::prev(kept_.end());
            total_ -= largest->first;
            kept_.erase(largest);
        }
        buffer.reset(new uint8_t[capacity ? capacity : 1]);
        if (capacity >= large_page_worthy) platform::prefer_large_pages(buffer.get(), capacity);
        got = capacity;
        total_ += got;
    }
    lent_[buffer.get()] = got;
    return buffer;
}

void buffer_pool::give_back(std::unique_ptr<uint8_t[]> buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> held(lock_);
    auto at = lent_.find(buffer.get());
    if (at == lent_.end()) return;  // not one of ours: released as it goes
    const uint64_t capacity = at->second;
    lent_.erase(at);
    if (total_ > limit_ || capacity == 0) {
        total_ -= capacity;
        return;
    }
    kept_.emplace(capacity, std::move(buffer));
}

void buffer_pool::set_limit(uint64_t limit) {
    std::lock_guard<std::mutex> held(lock_);
    limit_ = limit;
}

uint64_t buffer_pool::total() const {
    std::lock_guard<std::mutex> held(lock_);
    return total_;
}
