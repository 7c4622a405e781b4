/*
 * Derives a default worker count from the usable processors and the finishing load.
 */
#include "common/worker_count.h"

#include "common/platform/platform.h"

namespace {
constexpr unsigned max_default_workers = 8;
}  // namespace

unsigned default_worker_count(finishing_load load) {
    const unsigned processors = platform::usable_processor_count();
    // Catches 0 as well, so processors - 1 below cannot wrap and is at least 1.
    if (processors <= 1) return 0;
    const unsigned workers = load == finishing_load::heavy ? processors - 1 : processors;
    return workers < max_default_workers ? workers : max_default_workers;
}
