#include "deltaweld/line_outputs.h"

#include <cstdio>

#include "common/image_files.h"
#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform.h"

namespace {

bool same_file(const std::string& a, const std::string& b) {
    platform::file_identity first, second;
    return platform::identity_of(a, first) && platform::identity_of(b, second) &&
           first == second;
}

}  // namespace

std::string line_output_name(const command_line& options, const std::string& delta_name) {
    return below_output_dir(options, strip_extension(delta_name) + picture_extension(options));
}

bool output_replaces_line_input(const std::string& output, const std::string& base_name,
                                const std::string& delta_name) {
    const char* replaced = nullptr;
    if (same_file(output, find_image_file(delta_name, nullptr, nullptr)))
        replaced = "delta";
    else if (same_file(output, find_image_file(base_name, nullptr, nullptr)))
        replaced = "base";
    if (replaced == nullptr) return false;
    std::fprintf(stderr,
                 "%s: would replace the line's %s, line skipped (use -o DIR to write the "
                 "results elsewhere)\n",
                 shown_in_message(output).c_str(), replaced);
    return true;
}

output_status save_line_output(const command_line& options, const image& result,
                               const std::string& output) {
    if (!options.output_dir.empty()) make_parent_dirs(output);
    return save_image(result, output);
}
