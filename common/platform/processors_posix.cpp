// POSIX implementation of the platform layer: the processors a run may use,
// and how the system's allocators treat large buffers.
#include "common/platform/platform.h"

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>

#include <cstdint>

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

void prefer_large_pages(void* buffer, size_t size) {
    constexpr uintptr_t page = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(page - 1);
#ifdef MADV_HUGEPAGE
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)start;
    (void)end;
#endif
}

}  // namespace platform
