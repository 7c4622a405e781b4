// Collects the part files that were pasted into frames and moves them below
// a target directory ("used") at the normal end of a run, so that the parts
// left in place are exactly those no frame needed.
#pragma once

#include <set>
#include <string>

#include "common/platform/sys_path.h"

class consumed_part_mover {
public:
    explicit consumed_part_mover(sys_path target_dir);
    ~consumed_part_mover();
    consumed_part_mover(const consumed_part_mover&) = delete;
    consumed_part_mover& operator=(const consumed_part_mover&) = delete;

    // Remembers a path as read from disk (relative to the current
    // directory); no file system access.
    void record(const sys_path& name);

    // Moves every recorded file to target_dir + "/" + its path, in byte
    // order, creating the target's directories under the names the source's
    // directories have (a directory left with Shift_JIS bytes by another tool
    // keeps them); then forgets them. A file is never moved onto an existing
    // one (it stays where it is, and no directory made for it stays behind),
    // and a path that reaches outside the current directory is left alone.
    // Nothing is reported.
    void move_all();
    // Forgets every recorded file: they all stay where they are.
    void keep_all() { file_names_.clear(); }

    const std::set<sys_path>& recorded() const { return file_names_; }

private:
    sys_path target_dir_;
    std::set<sys_path> file_names_;
    int exceptions_at_construction_;
};
