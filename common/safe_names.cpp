#include "common/safe_names.h"

#include <cstdint>

#include "common/sjis.h"

bool is_unsafe_name(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    // A drive letter means nothing on Linux, but "C:" names a different
    // place on the system the name was written for; refuse it too.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return true;
    size_t component_start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        bool at_end = i == name.size();
        uint8_t b = at_end ? 0 : uint8_t(name[i]);
        if (!at_end && is_sjis_lead_byte(b) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (at_end || b == '/' || b == '\\') {
            if (i - component_start == 2 && name[component_start] == '.' &&
                name[component_start + 1] == '.')
                return true;
            component_start = i + 1;
        }
    }
    return false;
}
