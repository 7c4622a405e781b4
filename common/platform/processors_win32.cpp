// Win32 implementation of the platform layer: the processors a run may use,
// and how the allocator treats the memory of several threads.
#include "common/platform/platform.h"

#include <windows.h>

namespace platform {

unsigned usable_processor_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) ||
        process_mask == 0)
        return 1;
    unsigned count = 0;
    for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++count;
    return count;
}

// The C runtime's heap hands large blocks back to the system by itself.
void return_large_blocks_to_system(size_t) {}

// Large pages need a privilege ordinary users lack.
void prefer_large_pages(void*, size_t) {}

}  // namespace platform
