// POSIX implementation of the platform layer: read-only mapping of a file.
#include "common/platform/platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool map_file_readonly(const sys_path& path, const uint8_t*& data, uint64_t& size) {
    data = nullptr;
    size = 0;
    int fd = open_read(path);
    if (fd < 0) return false;
    int64_t length = file_size(fd);
    if (length < 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    if (length == 0) {
        ::close(fd);
        return true;
    }
    void* view = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, fd, 0);
    int saved = errno;
    ::close(fd);  // the mapping stays valid without the descriptor
    if (view == MAP_FAILED) {
        errno = saved;
        return false;
    }
    data = static_cast<const uint8_t*>(view);
    size = uint64_t(length);
    return true;
}

void unmap_file(const uint8_t* data, uint64_t size) {
    if (data != nullptr) ::munmap(const_cast<uint8_t*>(data), size_t(size));
}

}  // namespace platform
