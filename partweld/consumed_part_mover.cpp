#include "partweld/consumed_part_mover.h"

#include <exception>
#include <utility>

#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/safe_names.h"

namespace {

// Whether the path leaves the current directory, looked at as the system
// sees it: absolute, or with a ".." component under either separator.
bool leaves_current_directory(const sys_path& path) {
    data_name as_seen;
    as_seen.bytes = path.os();
    as_seen.system_text = true;
    return is_unsafe_name(as_seen);
}

}  // namespace

consumed_part_mover::consumed_part_mover(sys_path target_dir)
    : target_dir_(std::move(target_dir)), exceptions_at_construction_(std::uncaught_exceptions()) {}

consumed_part_mover::~consumed_part_mover() {
    // A run that ends through a fatal error unwinds (in tests and fuzzers)
    // instead of exiting; its parts must stay where they were.
    if (std::uncaught_exceptions() > exceptions_at_construction_) return;
    move_all();
}

void consumed_part_mover::record(const sys_path& name) { file_names_.insert(name); }

void consumed_part_mover::move_all() {
    for (const sys_path& name : file_names_) {
        if (name.empty() || leaves_current_directory(name)) continue;
        // The source's own bytes below the target: each directory keeps the
        // form it has where the part was found.
        const sys_path target = target_dir_.child(name.os(), name.shown());
        const std::vector<sys_path> made = make_parent_dirs(target);
        if (platform::rename_no_replace(name, target)) continue;
        // The part stays; so does no directory made for it alone.
        for (auto dir = made.rbegin(); dir != made.rend(); ++dir)
            platform::remove_empty_directory(*dir);
    }
    file_names_.clear();
}
