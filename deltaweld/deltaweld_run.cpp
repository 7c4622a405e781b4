#include "deltaweld/deltaweld_run.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/fatal.h"
#include "common/image.h"
#include "common/image_files.h"
#include "common/message_text.h"
#include "common/output_file.h"
#include "common/output_report.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/safe_names.h"
#include "common/blend/blend.h"
#include "common/codec_registry.h"
#include "common/ordered_work.h"
#include "common/png/png_reader.h"
#include "common/worker_count.h"
#include "deltaweld/delta_prefetch.h"
#include "deltaweld/picture_ahead.h"
#include "deltaweld/delta_preparation.h"
#include "deltaweld/line_outputs.h"
#include "deltaweld/list_reader.h"
#include "deltaweld/outputs_ahead.h"
#include "deltaweld/png_output_guard.h"

namespace {

struct file_closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using list_stream = std::unique_ptr<std::FILE, file_closer>;

// Opens the list for reading. A directory is refused as a file would be
// refused on Windows, instead of reading as a list that fails at once; a
// pipe is fine (a list may come from a process), and opening it never waits.
list_stream open_list(const sys_path& path, bool* regular_file) {
    const int fd = platform::open_sequential_read(path);
    *regular_file = platform::is_regular_file(fd);
    std::FILE* stream = platform::stream_of(fd, "r");
    if (stream == nullptr) {
        fatal_error("Could not open %s (%s)\n", shown_in_message(path).c_str(),
                    platform::error_text(platform::errno_value()).c_str());
    }
    return list_stream(stream);
}

// Probes what the lookup resolves the name to, so that a missing picture
// skips its line instead of ending the run inside load_image.
bool image_file_exists(const data_name& name) {
    int32_t unused_x = 0;
    int32_t unused_y = 0;
    return platform::can_open_read(find_image_file(name, &unused_x, &unused_y));
}

// An offset on the base held to 32 bits. Held to the 32-bit range, an
// offset that was further out still lies wholly off the base, since no
// picture is 2^31 pixels wide.
int32_t offset_on_base(int64_t offset) {
    if (offset > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (offset < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(offset);
}

// The base the previous line decoded. A list usually lays many deltas over
// one base; decoding it again for each is most of a line's time.
struct kept_base {
    bool valid = false;
    sys_path file;  // what the lookup resolved the name to
    platform::file_state state;
    image picture;  // as decoded, never blended onto
};

// The decoded base for this line: the kept one when the lookup resolves to
// the same file, unchanged since it was decoded, else a fresh decode (which
// is kept). The lookup runs on every line, since an earlier line's output
// can change what a name finds.
// Loads the picture as load_image does. With keep_going a picture that
// cannot be read is said as its reader says it and false returned, where
// the run would end.
bool load_line_picture(const data_name& name, image& target, picture_rect* clip, bool keep_going) {
    if (!keep_going) {
        load_image(name, &target, clip);
        return true;
    }
    try {
        const fatal_ends_skip_picture skip;
        load_image(name, &target, clip);
        return true;
    } catch (const picture_not_read&) {
        target = image();
        return false;
    }
}

// False when the base could not be read (keep_going).
bool base_for_line(const data_name& base_name, kept_base& kept, picture_ahead* read_ahead,
                   outputs_ahead* later, bool keep_going, image& base) {
    int32_t file_x = 0, file_y = 0;
    const sys_path file = find_image_file(base_name, &file_x, &file_y);
    platform::file_state before;
    const bool known = platform::state_of(file, before);
    if (kept.valid && known && file == kept.file && before == kept.state) {
        base = kept.picture;
        return true;
    }

    if (read_ahead != nullptr && take_picture_ahead(*read_ahead, base_name, file, file_x, file_y, base)) {
        finish_loaded_picture(base, "png", nullptr);
        kept.valid = true;  // the very file looked at, unchanged since it was read
    } else {
        if (later != nullptr) later->settle();  // a read in its turn may warn or end the run
        if (!load_line_picture(base_name, base, nullptr, keep_going)) {
            kept.valid = false;
            return false;
        }
        // Kept only when the decoded file is the one looked at and did not
        // change while it was read.
        platform::file_state after;
        kept.valid = known && base.name == file && platform::state_of(file, after) && after == before;
    }
    if (kept.valid) {
        kept.file = file;
        kept.state = before;
        kept.picture = base;
    }
    return true;
}

// The pictures of a line read on a worker before the line's turn.
struct line_reads {
    picture_ahead base;  // not read when the line before names the same base
    picture_ahead delta;
};

// The list's next line, to be read ahead once this line has its delta (the
// prefetch holds one delta at a time).
struct next_line {
    std::string text;  // empty: none, or the list is not read ahead
    bool utf8_names = false;
    bool started = false;
    void start(delta_prefetch& ahead) {
        if (!started && !text.empty()) ahead.start(text, utf8_names);
        started = true;
    }
};

// With later, the result is handed to it, and everything the line does that
// a result not yet in place could change, or that must come after it, waits
// for the results before it (see outputs_ahead.h).
// With -k, a base or delta that cannot be read skips the line and is
// counted in pictures_not_read.
void weld_line(const sys_path& list_path, const std::string& line, bool utf8_names,
               const command_line& options, uint64_t& pictures_not_read, kept_base& kept,
               delta_prefetch& ahead, next_line& next, line_reads* read_ahead = nullptr,
               outputs_ahead* later = nullptr) {
    auto settle = [later] {
        if (later != nullptr) later->settle();
    };
    const std::vector<std::string> fields = split_fields(line, ",");
    if (fields.size() != 4) {
        settle();
        std::fprintf(stderr, "%s: malformed input [%s]\n", shown_in_message(list_path).c_str(),
                     shown_in_message(list_name(line, utf8_names)).c_str());
        return;
    }
    const data_name base_name = list_name(fields[0], utf8_names);
    const data_name delta_name = list_name(fields[1], utf8_names);
    const int32_t x = position_from_field(fields[2]);
    const int32_t y = position_from_field(fields[3]);

    // The delta field names the output; one that leads out of the current
    // directory skips the line before anything is looked up or read.
    // A zero byte would cut either name short into another file's name.
    const bool unsafe_delta = is_unsafe_name(delta_name);
    if (unsafe_delta || holds_nul(base_name)) {
        settle();
        std::fprintf(stderr,
                     "%s: unsafe output name (absolute or with a \"..\" component), "
                     "line skipped\n",
                     shown_in_message(unsafe_delta ? delta_name : base_name).c_str());
        return;
    }
    if (later != nullptr) later->settle_before_lookups(base_name, delta_name);
    if (!image_file_exists(base_name)) {
        settle();
        std::fprintf(stderr, "%s: base not found\n", shown_in_message(base_name).c_str());
        return;
    }
    // What the delta's name finds stays what it finds until this line's
    // output is written: the read ahead is checked against it.
    int32_t delta_file_x = 0, delta_file_y = 0;
    const sys_path delta_file = find_image_file(delta_name, &delta_file_x, &delta_file_y);
    if (!platform::can_open_read(delta_file)) {
        settle();
        std::fprintf(stderr, "%s: delta not found\n", shown_in_message(delta_name).c_str());
        return;
    }
    const sys_path output = line_output_name(options, delta_name);
    // Results not yet in place cannot change what these checks find (the
    // lookups above settled any of the same name), only where their
    // messages come.
    if (options.png && (output_replaces_line_input(output, base_name, delta_name, settle) ||
                        png_output_would_replace_a_users_file(options, output, settle)))
        return;

    image base;
    if (!base_for_line(base_name, kept, read_ahead ? &read_ahead->base : nullptr, later,
                       options.keep_going, base)) {
        ++pictures_not_read;
        return;
    }

    // The listed position replaces whatever the delta's file name carried;
    // the base's own position turns it from plane into base coordinates.
    const int64_t dx = int64_t(x) - base.x;
    const int64_t dy = int64_t(y) - base.y;
    // Only the delta's pixels that land on the base are kept, cut before the
    // delta is widened: the blend would clip the others away, and a large
    // delta over a small base would otherwise be widened whole. The kept
    // piece lies at its offset within the delta further right and down.
    picture_rect on_base{-dx, -dy, base.width, base.height};
    image delta;
    if ((read_ahead != nullptr && take_picture_ahead(read_ahead->delta, delta_name, delta_file,
                                                     delta_file_x, delta_file_y, delta)) ||
        ahead.take(delta_name, delta_file, delta_file_x, delta_file_y, delta))
        finish_loaded_picture(delta, "png", &on_base);
    else {
        settle();  // a read in its turn may warn or end the run
        if (!load_line_picture(delta_name, delta, &on_base, options.keep_going)) {
            ++pictures_not_read;
            return;
        }
    }
    next.start(ahead);
    delta.x = x;
    delta.y = y;
    apply_colour_key(delta);
    blend_rect(base.pixels, base.width, base.height, base.bytes_per_pixel, delta.pixels,
               delta.width, delta.height, delta.bytes_per_pixel, offset_on_base(dx + on_base.x),
               offset_on_base(dy + on_base.y));

    // The output may take the place of the file the next delta is read from;
    // where an open file cannot be replaced, that read ends first.
    if (!platform::open_files_may_be_replaced()) ahead.wait();
    // An output that would replace the list is skipped (reported); a failed
    // write ends the run.
    if (later != nullptr)
        later->deliver(std::move(base), output);
    else if (save_line_output(options, base, output) == output_status::failed)
        fatal_exit(-1);
}

const tool_identity deltaweld_tool{
    "deltaweld", "deltaweld, v1.0 by velkorn\n\n", "usage: %s <visual.txt>\n", OPTION_KEEP_GOING,
    "Lays each line's delta over its base, as the visual list names them\n"
    "(base,delta,x,y), and writes one result a line, named after the delta.\n",
    "  deltaweld visual.txt\n"
    "      results beside the deltas, as BMP\n"
    "  deltaweld -o out --png visual.txt\n"
    "      results into out/, as PNG\n"};

}  // namespace

// Reads a line's pictures ahead of its turn, on a worker: prints nothing and
// writes nothing; a line that will be refused or skipped reads nothing.
void read_line_ahead(const std::string& line, bool utf8_names, bool read_base, line_reads& reads) {
    const std::vector<std::string> fields = split_fields(line, ",");
    if (fields.size() != 4) return;
    const data_name base_name = list_name(fields[0], utf8_names);
    const data_name delta_name = list_name(fields[1], utf8_names);
    if (is_unsafe_name(delta_name) || holds_nul(base_name)) return;
    if (read_base) reads.base = read_picture_ahead(base_name);
    reads.delta = read_picture_ahead(delta_name);
}

// Decoded pictures a line read ahead may hold: a base and a delta at most.
constexpr uint64_t line_reads_cost = 2 * picture_ahead_most_bytes;

// The run's thread blends and puts results in place; reading, decoding,
// encoding and writing are the workers'.
int run_deltaweld(int argc, char** argv) {
    return run_deltaweld_with_workers(argc, argv, default_worker_count(finishing_load::light));
}

int run_deltaweld_with_workers(int argc, char** argv, unsigned workers) {
    command_line options;
    int status = 0;
    if (!read_command_line(deltaweld_tool, argc, argv, options, status)) return status;
    const sys_path& list_path = options.input;
    bool list_is_regular_file = false;
    list_stream list = open_list(list_path, &list_is_regular_file);
    visual_list lines_of(list.get(), list_is_regular_file);
    // No output may be written over the list itself.
    const run_input input_mark(list_path);
    kept_base kept;
    make_output_dir(options);
    const output_report report(options.verbose);
    uint64_t lines = 0, pictures_not_read = 0;
    delta_prefetch ahead;
    // Lines of a list on disk are read ahead on workers: their pictures are
    // found and decoded while earlier lines are made, and each line is made
    // and written in its turn here, taking what was read only when its
    // lookup still finds the same file, unchanged (an earlier line's output
    // may have taken its place). Where an open file cannot be replaced, or
    // only the real PNG reader's work can be done ahead, lines go one by one.
    const bool read_ahead = list_is_regular_file && workers > 0 && delta_prefetch_on() &&
                            platform::open_files_may_be_replaced() &&
                            codec_registry::instance().find_reader("png") == read_png;
    if (read_ahead) {
        // Each line in flight reserves room for the most a line may read
        // ahead while it is read, then holds what it really read: at most
        // workers x 64 MiB of decoded pictures, and two lines a worker
        // ahead of the line being made.
        // Each line's result is encoded and written ahead on workers too,
        // and put in place in its turn.
        outputs_ahead outputs(options, workers);
        ordered_work line_workers(workers, uint64_t(workers + 1) * line_reads_cost, 2);
        data_name previous_base;
        bool first = true;
        for (std::string line = lines_of.next_line(); !line.empty(); line = lines_of.next_line()) {
            const bool utf8_names = lines_of.utf8_names();
            // A base the line before names too is kept from that line.
            const std::vector<std::string> fields = split_fields(line, ",");
            bool read_base = false;
            if (fields.size() == 4) {
                const data_name base_name = list_name(fields[0], utf8_names);
                read_base = first || base_name != previous_base;
                previous_base = base_name;
                first = false;
            }
            auto reads = std::make_shared<line_reads>();
            line_workers.submit_sized(
                line_reads_cost,
                [reads, line, utf8_names, read_base] {
                    read_line_ahead(line, utf8_names, read_base, *reads);
                    return uint64_t(reads->base.picture.size) + reads->delta.picture.size;
                },
                [&, reads, line, utf8_names] {
                    next_line none;
                    weld_line(list_path, line, utf8_names, options, pictures_not_read, kept, ahead,
                              none, reads.get(), &outputs);
                    ++lines;
                });
        }
        line_workers.drain();
        outputs.settle();
    } else {
        // The next line of a list on disk has its delta read ahead. A list
        // from a pipe is not read ahead: its next line may only come once
        // this line's output is there.
        std::string line = lines_of.next_line();
        while (!line.empty()) {
            // Known before the line's names are used: a list from a pipe is
            // judged by the first line that is not ASCII.
            const bool utf8_names = lines_of.utf8_names();
            next_line next;
            if (list_is_regular_file) next.text = lines_of.next_line();
            next.utf8_names = utf8_names;
            weld_line(list_path, line, utf8_names, options, pictures_not_read, kept, ahead, next);
            next.start(ahead);  // a line skipped before its delta
            ++lines;
            line = list_is_regular_file ? std::move(next.text) : lines_of.next_line();
        }
    }
    // A line writes one file or none.
    report.print_summary(counted(lines - report.written(), "line", "lines") + " skipped");
    // A picture that could not be read (-k) fails the run, though it went on.
    return pictures_not_read == 0 ? 0 : -1;
}
