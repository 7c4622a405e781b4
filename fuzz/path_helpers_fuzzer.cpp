// The path, text and name helpers on arbitrary byte strings.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/safe_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    std::string name = file_name_of(path);
    std::string dir = dir_name_of(path);
    std::string ext = extension_of(path);
    std::string stem = strip_extension(path);
    std::string lowered = to_lower_sjis(path);
    std::string os_path = platform::to_os_path(path);
    bool unsafe = is_unsafe_name(path);
    // Properties that hold for every input.
    if (name.size() > path.size() || ext.size() > name.size() || stem.size() > path.size() ||
        lowered.size() != path.size())
        abort();
    // Names the system gives back come home as the tools' own bytes.
    if (platform::name_from_os(os_path) != path && os_path != path) {
        // Only CP932 with a second code for a character may come back in the
        // form the table prefers; that form must then be stable.
        std::string again = platform::to_os_path(platform::name_from_os(os_path));
        if (again != os_path) abort();
    }
    if (path.compare(path.size() - name.size(), name.size(), name) != 0) abort();
    if (!ext.empty() && name.compare(name.size() - ext.size(), ext.size(), ext) != 0) abort();
    if (dir != "./" && path.compare(0, dir.size(), dir) != 0) abort();
    (void)unsafe;
    return 0;
}
