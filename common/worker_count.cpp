#include "common/worker_count.h"

#include "common/platform.h"

namespace {
constexpr unsigned max_default_workers = 8;
}  // namespace

unsigned default_worker_count() {
    const unsigned processors = platform::usable_processor_count();
    if (processors <= 1) return 0;
    const unsigned others = processors - 1;
    return others < max_default_workers ? others : max_default_workers;
}
