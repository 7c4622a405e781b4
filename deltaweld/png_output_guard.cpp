/*
 * Decides, before a PNG result is written, whether its path is free or holds an earlier output,
 * and otherwise reports the line as skipped.
 */
#include "deltaweld/png_output_guard.h"

#include <cstdio>

#include "common/message_text.h"
#include "common/platform/platform.h"
#include "common/png/png_mark.h"

bool png_output_would_replace_a_users_file(const command_line& options, const sys_path& output,
                                           const std::function<void()>& before_saying) {
    if (!platform::exists(output) || png_written_by_these_tools(output)) return false;
    // The default is an empty function, and calling one would throw std::bad_function_call.
    if (before_saying) before_saying();
    std::fprintf(stderr, "%s: would replace a file these tools did not write, line skipped%s\n",
                 shown_in_message(output).c_str(),
                 options.output_dir.empty() ? " (use -o DIR to write the results elsewhere)" : "");
    return true;
}
