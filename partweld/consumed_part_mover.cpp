#include "partweld/consumed_part_mover.h"

#include <exception>
#include <utility>

#include "common/path_helpers.h"
#include "common/platform.h"
#include "common/safe_names.h"

consumed_part_mover::consumed_part_mover(std::string target_dir)
    : target_dir_(std::move(target_dir)), exceptions_at_construction_(std::uncaught_exceptions()) {}

consumed_part_mover::~consumed_part_mover() {
    // A run that ends through a fatal error unwinds (in tests and fuzzers)
    // instead of exiting; its parts must stay where they were.
    if (std::uncaught_exceptions() > exceptions_at_construction_) return;
    move_all();
}

void consumed_part_mover::record(const std::string& name) { file_names_.insert(name); }

void consumed_part_mover::move_all() {
    for (const std::string& name : file_names_) {
        if (is_unsafe_name(name)) continue;
        std::string target = target_dir_ + "/" + name;
        make_parent_dirs(target);
        platform::rename_no_replace(name, target);
    }
    file_names_.clear();
}
