#include "common/safe_names.h"

#include <cstdint>

#include "common/sjis.h"

bool is_unsafe_name(const data_name& data) {
    if (holds_nul(data)) return true;
    const std::string& name = data.bytes;
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    // A drive letter means nothing on Linux, but "C:" names a different
    // place on the system the name was written for; refuse it too.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return true;
    // A component is ".." when it is exactly those two bytes between
    // separators (or the name's ends).
    auto is_parent = [&](size_t start, size_t end) {
        return end - start == 2 && name[start] == '.' && name[start + 1] == '.';
    };
    size_t component_start = 0;
    bool parent = false;
    for (size_t at : separator_positions(data)) {
        if (is_parent(component_start, at)) parent = true;
        component_start = at + 1;
    }
    return parent || is_parent(component_start, name.size());
}
