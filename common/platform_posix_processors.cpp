// POSIX implementation of the platform layer: the processors a run may use,
// and how the C library's allocator treats the memory of several threads.
#include "common/platform.h"

#include <malloc.h>
#include <sched.h>

namespace platform {

unsigned usable_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? unsigned(count) : 1;
}

void return_large_blocks_to_system(size_t from_size) {
    ::mallopt(M_MMAP_THRESHOLD, int(from_size));
}

}  // namespace platform
