// POSIX implementation of the platform layer: the processors a run may use.
#include "common/platform.h"

#include <sched.h>

namespace platform {

unsigned usable_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? unsigned(count) : 1;
}

}  // namespace platform
