// Collects the part files that were pasted into frames and moves them below
// a target directory ("used") at the normal end of a run, so that the parts
// left in place are exactly those no frame needed.
#pragma once

#include <set>
#include <string>

class consumed_part_mover {
public:
    explicit consumed_part_mover(std::string target_dir);
    ~consumed_part_mover();
    consumed_part_mover(const consumed_part_mover&) = delete;
    consumed_part_mover& operator=(const consumed_part_mover&) = delete;

    // Remembers a path as read from disk; no file system access.
    void record(const std::string& name);

    // Moves every recorded file to target_dir + "/" + name, in byte order,
    // creating the target's directories; then forgets them. A file is never
    // moved onto an existing one (it stays where it is), and a name that
    // reaches outside the current directory is left alone. Nothing is
    // reported.
    void move_all();

    const std::set<std::string>& recorded() const { return file_names_; }

private:
    std::string target_dir_;
    std::set<std::string> file_names_;
    int exceptions_at_construction_;
};
