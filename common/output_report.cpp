/*
 * While a report lives, a file-wide pointer leads to it, so the static note_written can count
 * without being handed one; with none alive, it does nothing.
 */
#include "common/output_report.h"

#include <cstdio>

#include "common/message_text.h"
#include "common/path_helpers.h"

namespace {
output_report* active_report = nullptr;
}  // namespace

output_report::output_report(bool verbose) : verbose_(verbose), previous_(active_report) {
    active_report = this;
}

// Reports may nest, provided they end in the reverse order of their making.
output_report::~output_report() { active_report = previous_; }

void output_report::note_written(const sys_path& target) {
    output_report* report = active_report;
    if (report == nullptr) return;
    ++report->written_;
    if (report->verbose_) std::fprintf(stderr, "%s: written\n", shown_in_message(target).c_str());
}

void output_report::print_summary(const std::string& skipped) const {
    if (!verbose_) return;
    std::fprintf(stderr, "%s written, %s\n", counted(written_, "file", "files").c_str(),
                 skipped.c_str());
}

std::string counted(uint64_t count, const char* singular, const char* plural) {
    // Zero takes the plural: "0 files", "1 file", "2 files".
    return format_string("%llu %s", static_cast<unsigned long long>(count),
                         count == 1 ? singular : plural);
}
