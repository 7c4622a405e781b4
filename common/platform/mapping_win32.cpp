// Win32 implementation of the platform layer: read-only mapping of a file.
#include "common/platform/platform.h"

#include <io.h>
#include <windows.h>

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
        close_file(fd);
        errno = saved;
        return false;
    }
    // A mapping of an empty file cannot be made; an empty range stands for it.
    // A file bigger than the address space cannot be mapped whole.
    if (length == 0 || uint64_t(length) > uint64_t(SIZE_MAX)) {
        close_file(fd);
        if (length == 0) return true;
        errno = ENOMEM;
        return false;
    }
    HANDLE file = HANDLE(::_get_osfhandle(fd));
    // Both halves of the 64-bit size: a file of 4 GiB or more is mapped whole.
    HANDLE section = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, DWORD(uint64_t(length) >> 32),
                                          DWORD(uint64_t(length) & 0xFFFFFFFFu), nullptr);
    const void* view = section ? ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, size_t(length)) : nullptr;
    int saved = view ? 0 : (::GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? ENOMEM : EACCES);
    // The view keeps the file and the section alive without the handles.
    if (section) ::CloseHandle(section);
    close_file(fd);
    if (view == nullptr) {
        errno = saved;
        return false;
    }
    data = static_cast<const uint8_t*>(view);
    size = uint64_t(length);
    return true;
}

void unmap_file(const uint8_t* data, uint64_t) {
    if (data != nullptr) ::UnmapViewOfFile(data);
}

}  // namespace platform
