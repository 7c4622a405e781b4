// Entry buffers kept for reuse. A buffer freshly taken from the system costs
// a page fault and a zeroed page for every 4 KiB the first time it is
// touched; at the speed of copying an archive that is a large part of the
// run. The pool keeps given-back buffers while all it holds, lent and kept,
// stays within its limit, so the memory of a run stays bounded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

class buffer_pool {
public:
    explicit buffer_pool(uint64_t limit) : limit_(limit) {}

    // A new limit, for buffers given back and taken from now on.
    void set_limit(uint64_t limit);

    // A buffer of at least size bytes: a kept one not much larger, or a new
    // one (after letting kept ones go, as far as the limit needs it).
    std::unique_ptr<uint8_t[]> take(uint64_t size);

    // Takes back a buffer from take (nullptr is ignored); kept when the
    // pool stays within its limit, else released.
    void give_back(std::unique_ptr<uint8_t[]> buffer);

    // Bytes of all buffers lent and kept.
    uint64_t total() const;

private:
    mutable std::mutex lock_;
    uint64_t limit_;
    uint64_t total_ = 0;
    std::multimap<uint64_t, std::unique_ptr<uint8_t[]>> kept_;  // by capacity
    std::unordered_map<const uint8_t*, uint64_t> lent_;          // capacity of each
};
