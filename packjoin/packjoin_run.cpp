#include "packjoin/packjoin_run.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/fatal.h"
#include "common/message_text.h"
#include "common/output_file.h"
#include "common/output_report.h"
#include "common/platform/directory_listing.h"
#include "common/platform/platform.h"
#include "common/worker_count.h"
#include "packjoin/edited_files.h"
#include "packjoin/entry_survey.h"
#include "packjoin/joined_archive.h"
#include "packjoin/replacement.h"
#include "packsplit/archive_toc.h"

namespace {

const tool_identity packjoin_tool{
    "packjoin", "packjoin v1.0 by velkorn\n\n",
    "usage: %s <input.dat> <edited-dir> <output.dat>\n", 0,
    "Puts edited files back into a copy of a game data archive: every file of the\n"
    "edited directory named as packsplit writes an entry replaces that entry.\n",
    "  packjoin game.dat edited game-new.dat\n"
    "      game-new.dat is game.dat with the entries edited/ holds replaced\n"
    "  packjoin --png game.dat edited game-new.dat\n"
    "      the same, raw pictures taken from NAME.png instead of NAME.bmp\n",
    3};

// The edited files may not be written over either: they are the run's input
// as much as the archive is.
std::vector<std::unique_ptr<run_input>> mark_edited_files(const sys_path& dir,
                                                          const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<run_input>> marks;
    for (const std::string& name : names) marks.emplace_back(new run_input(dir.child(name, name)));
    return marks;
}

// Joins the thread, if it runs, however the scope is left.
class thread_joiner {
public:
    explicit thread_joiner(std::thread& thread) : thread_(thread) {}
    ~thread_joiner() {
        if (thread_.joinable()) thread_.join();
    }
    thread_joiner(const thread_joiner&) = delete;
    thread_joiner& operator=(const thread_joiner&) = delete;

private:
    std::thread& thread_;
};

}  // namespace

int run_packjoin(int argc, char** argv) {
    return run_packjoin_with_workers(argc, argv, default_worker_count(finishing_load::light));
}

int run_packjoin_with_workers(int argc, char** argv, unsigned workers) {
    command_line options;
    int status = 0;
    if (!read_command_line(packjoin_tool, argc, argv, options, status)) return status;
    if (!options.output_dir.empty()) {
        std::fprintf(stderr, "option -o has no use in packjoin: the output is its third operand\n");
        return -1;
    }
    const sys_path& input = options.operands[0];
    const sys_path& edited = options.operands[1];
    const sys_path& target = options.operands[2];

    platform::scoped_file archive(open_archive(input));
    const run_input input_mark(input);
    if (!platform::is_directory(edited))
        fatal_error("Could not open %s (%s)\n", shown_in_message(edited).c_str(),
                    platform::error_text(directory_error(edited)).c_str());
    // Listed before the output's temporary file may appear among them.
    const std::vector<std::string> edited_files = list_edited_files(edited);
    const auto edited_marks = mark_edited_files(edited, edited_files);
    const archive_toc toc = read_archive_toc(archive.fd(), input);
    std::vector<surveyed_entry> entries = list_entries(input, toc);

    // With workers the output is opened ahead, quietly, and the input copied
    // into it while the entries are read; where it cannot be, it is opened
    // in its turn below, which says why.
    std::unique_ptr<output_file> out =
        workers > 0 ? output_file::open_ahead(target) : std::unique_ptr<output_file>();
    std::unique_ptr<joined_archive_writer> joined;
    {
        std::thread copier;
        if (out) {
            joined.reset(new joined_archive_writer(toc, *out));
            copier = std::thread([&joined, &archive] { joined->copy_input(archive.fd()); });
        }
        const thread_joiner join_copier(copier);
        read_entries(archive.fd(), toc, picture_extension(options), workers, entries);
    }

    size_t reported = 0;
    const std::vector<edit_match> matches =
        match_edited_files(input, edited, edited_files, entries, reported);
    const output_report report(options.verbose);
    if (!out) {
        out.reset(new output_file(target));
        joined.reset(new joined_archive_writer(toc, *out));
        joined->copy_input(archive.fd());
    }
    // Each replacement is made, written and let go in turn: the run holds
    // one edited file at a time, whatever the edited directory holds.
    for (const edit_match& match : matches) {
        const surveyed_entry& entry = entries[match.entry];
        replacement bytes;
        if (!make_replacement(entry, match.file, options.png, bytes)) {
            ++reported;
            continue;
        }
        // A file that holds what packsplit wrote for the entry changes
        // nothing: the entry stays where and as it is, so that a join of an
        // untouched extraction is the archive itself.
        if (read_entry(archive.fd(), toc.data_base() + entry.record.start, entry.record.byte_length,
                       true)
                .content == bytes.content)
            continue;
        if (options.verbose)
            std::fprintf(stderr, "%s: replaces entry %s\n", shown_in_message(match.file).c_str(),
                         shown_in_message(entry.name).c_str());
        joined->append(entry, bytes);
    }
    joined->finish(target);
    const bool written = out->commit() == output_status::written;
    report.print_summary(counted(joined->replaced(), "entry", "entries") + " replaced");
    return written && reported == 0 ? 0 : -1;
}
