// What a run reports about its outputs with -v: one line per file written,
// as output_file commits it, and a summary line at the end.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/sys_path.h"

// Counts the files written while it lives (the run's length); names each
// one on standard error when verbose. Runs are single-threaded and one at a
// time, so one report is active at most.
class output_report {
public:
    explicit output_report(bool verbose);
    ~output_report();
    output_report(const output_report&) = delete;
    output_report& operator=(const output_report&) = delete;

    uint64_t written() const { return written_; }

    // With verbose on, prints "N files written, " then the tool's own words
    // for what it skipped ("3 entries skipped"), as one line.
    void print_summary(const std::string& skipped) const;

    // Called by output_file for every file it has put in place.
    static void note_written(const sys_path& target);

private:
    bool verbose_;
    uint64_t written_ = 0;
    output_report* previous_;
};

// "1 frame", "2 frames": count and the word in its number.
std::string counted(uint64_t count, const char* singular, const char* plural);
