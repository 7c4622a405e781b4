// The path, text and name helpers on arbitrary byte strings, and the join
// of a data name below a user's directory.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/safe_names.h"
#include "common/sjis.h"

namespace {

// Separators as the system will see them: every "/", and every "\\" but one
// inside a double-byte character of a code page 932 name.
size_t separators_in(const data_name& name) {
    size_t count = 0;
    for (size_t i = 0; i < name.bytes.size(); ++i) {
        const char c = name.bytes[i];
        count += c == '/' || (name.system_text && c == '\\');
    }
    if (!name.system_text)
        for_each_single_byte(name.bytes, [&](size_t, uint8_t b) { count += b == '\\'; });
    return count;
}

// Joined below a user's directory, a name keeps its components: one "/"
// for each of its separators, and none from a converted character; a name
// that is safe stays below the directory, with no ".." component.
void check_join(const data_name& name) {
    const sys_path dir = sys_path::as_given("user dir");
    const sys_path joined = platform::below(dir, name, platform::name_use::created);
    const std::string& os = joined.os();
    size_t slashes = 0;
    for (char c : os) slashes += c == '/';
    if (is_unsafe_name(name)) return;
    if (os.compare(0, 9, "user dir/") != 0) abort();
    if (slashes != separators_in(name) + 1) abort();
    if (joined.shown() != "user dir/" + utf8_text_of(name)) abort();
    size_t start = 9;
    for (size_t at = start; at <= os.size(); ++at) {
        if (at < os.size() && os[at] != '/') continue;
        if (os.compare(start, at - start, "..") == 0 && at - start == 2) abort();
        start = at + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    std::string name = file_name_of(path);
    std::string dir = dir_name_of(path);
    std::string ext = extension_of(path);
    std::string stem = strip_extension(path);
    std::string lowered = to_lower_sjis(path);
    // Properties that hold for every input.
    if (name.size() > path.size() || ext.size() > name.size() || stem.size() > path.size() ||
        lowered.size() != path.size())
        abort();
    if (path.compare(path.size() - name.size(), name.size(), name) != 0) abort();
    if (!ext.empty() && name.compare(name.size() - ext.size(), ext.size(), ext) != 0) abort();
    if (dir != "./" && path.compare(0, dir.size(), dir) != 0) abort();
    check_join(path);
    check_join(data_name::from_utf8(path));
    return 0;
}
