#include "deltaweld/line_outputs.h"

#include <cstdio>

#include "common/image_files.h"
#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"

namespace {

bool same_file(const sys_path& a, const sys_path& b) {
    platform::file_identity first, second;
    return platform::identity_of(a, first) && platform::identity_of(b, second) &&
           first == second;
}

// Whether the result lies where a run without -o puts it. This is told the
// output, not the options; an -o DIR is never empty, so its outputs always
// lie elsewhere, and only without one is -o the way out worth naming.
bool written_without_output_dir(const sys_path& output, const data_name& delta_name) {
    command_line without_dir;
    for (bool png : {false, true}) {
        without_dir.png = png;
        if (output == line_output_name(without_dir, delta_name)) return true;
    }
    return false;
}

}  // namespace

sys_path line_output_name(const command_line& options, const data_name& delta_name) {
    return below_output_dir(options, without_extension(delta_name) + picture_extension(options));
}

bool output_replaces_line_input(const sys_path& output, const data_name& base_name,
                                const data_name& delta_name,
                                const std::function<void()>& before_saying) {
    const char* replaced = nullptr;
    if (same_file(output, find_image_file(delta_name, nullptr, nullptr)))
        replaced = "delta";
    else if (same_file(output, find_image_file(base_name, nullptr, nullptr)))
        replaced = "base";
    if (replaced == nullptr) return false;
    if (before_saying) before_saying();
    std::fprintf(stderr, "%s: would replace the line's %s, line skipped%s\n",
                 shown_in_message(output).c_str(), replaced,
                 written_without_output_dir(output, delta_name)
                     ? " (use -o DIR to write the results elsewhere)"
                     : "");
    return true;
}

output_status save_line_output(const command_line& options, const image& result,
                               const sys_path& output) {
    if (!options.output_dir.empty()) make_parent_dirs(output);
    return save_image(result, output);
}
