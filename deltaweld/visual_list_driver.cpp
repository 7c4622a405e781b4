#include "deltaweld/visual_list_driver.h"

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
#include "common/platform.h"
#include "common/safe_names.h"
#include "deltaweld/delta_preparation.h"
#include "deltaweld/line_outputs.h"
#include "deltaweld/list_reader.h"

namespace {

struct file_closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using list_stream = std::unique_ptr<std::FILE, file_closer>;

// Opens the list for reading. A directory is refused as a file would be
// refused on Windows, instead of reading as a list that fails at once; a
// pipe is fine (a list may come from a process), and opening it never waits.
list_stream open_list(const std::string& path) {
    std::FILE* stream = platform::stream_of(platform::open_sequential_read(path), "r");
    if (stream == nullptr) {
        fatal_error("Could not open %s (%s)\n", shown_in_message(path).c_str(),
                    platform::error_text(platform::errno_value()).c_str());
    }
    return list_stream(stream);
}

// Probes what the lookup resolves the name to, so that a missing picture
// skips its line instead of ending the run inside load_image.
bool image_file_exists(const std::string& name) {
    int32_t unused_x = 0;
    int32_t unused_y = 0;
    return platform::can_open_read(find_image_file(name, &unused_x, &unused_y));
}

// Delta position minus base position, without overflowing 32 bits. Held to
// the 32-bit range, an offset that was further out still lies wholly off the
// base, since no picture is 2^31 pixels wide.
int32_t offset_on_base(int32_t delta_position, int32_t base_position) {
    int64_t offset = int64_t(delta_position) - int64_t(base_position);
    if (offset > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (offset < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(offset);
}

void weld_line(const std::string& list_path, const std::string& line,
               const command_line& options) {
    const std::vector<std::string> fields = split_fields(line, ",");
    if (fields.size() != 4) {
        std::fprintf(stderr, "%s: malformed input [%s]\n", shown_in_message(list_path).c_str(),
                     shown_in_message(line).c_str());
        return;
    }
    const std::string& base_name = fields[0];
    const std::string& delta_name = fields[1];
    const int32_t x = position_from_field(fields[2]);
    const int32_t y = position_from_field(fields[3]);

    // The delta field names the output; one that leads out of the current
    // directory skips the line before anything is looked up or read.
    if (is_unsafe_name(delta_name)) {
        std::fprintf(stderr,
                     "%s: unsafe output name (absolute or with a \"..\" component), "
                     "line skipped\n",
                     shown_in_message(delta_name).c_str());
        return;
    }
    if (!image_file_exists(base_name)) {
        std::fprintf(stderr, "%s: base not found\n", shown_in_message(base_name).c_str());
        return;
    }
    if (!image_file_exists(delta_name)) {
        std::fprintf(stderr, "%s: delta not found\n", shown_in_message(delta_name).c_str());
        return;
    }
    const std::string output = line_output_name(options, delta_name);
    if (options.png && output_replaces_line_input(output, base_name, delta_name)) return;

    image base;
    load_image(base_name, &base);
    image delta;
    load_image(delta_name, &delta);

    // The listed position replaces whatever the delta's file name carried;
    // the base's own position turns it from plane into base coordinates.
    delta.x = x;
    delta.y = y;
    apply_colour_key(delta);
    blend_rect(base.pixels, base.width, base.height, base.bytes_per_pixel, delta.pixels,
               delta.width, delta.height, delta.bytes_per_pixel, offset_on_base(delta.x, base.x),
               offset_on_base(delta.y, base.y));

    // An output that would replace the list is skipped (reported); a failed
    // write ends the run.
    if (save_line_output(options, base, output) == output_status::failed) fatal_exit(-1);
}

const tool_identity deltaweld_tool{"deltaweld", "deltaweld, v1.0 by velkorn\n\n",
                                   "usage: %s <visual.txt>\n", 0};

}  // namespace

int run_deltaweld(int argc, char** argv) {
    command_line options;
    int status = 0;
    if (!read_command_line(deltaweld_tool, argc, argv, options, status)) return status;
    const std::string& list_path = options.input;
    list_stream list = open_list(list_path);
    // No output may be written over the list itself.
    const run_input input_mark(list_path);
    make_output_dir(options);
    const output_report report(options.verbose);
    uint64_t lines = 0;
    for (std::string line = read_list_line(list.get()); !line.empty();
         line = read_list_line(list.get())) {
        weld_line(list_path, line, options);
        ++lines;
    }
    // A line writes one file or none.
    report.print_summary(counted(lines - report.written(), "line", "lines") + " skipped");
    return 0;
}
