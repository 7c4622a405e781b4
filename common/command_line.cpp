#include "common/command_line.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/project_version.h"
#include "common/sjis.h"

namespace {

// The program's name as it was called, shown as given.
std::string invocation_name(const tool_identity& tool, const std::vector<std::string>& args) {
    return shown_in_message(sys_path::as_given(args.empty() ? tool.name : args[0]));
}

void print_usage(std::FILE* stream, const tool_identity& tool, const std::string& invoked) {
    std::fputs(tool.banner, stream);
    std::fprintf(stream, tool.usage, invoked.c_str());
}

// The banner and usage line, then the fault's own line; status -1.
bool refuse(const tool_identity& tool, const std::string& invoked, const std::string& fault,
            int& status) {
    print_usage(stderr, tool, invoked);
    if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
    status = -1;
    return false;
}

void print_help(const tool_identity& tool, const std::string& invoked) {
    print_usage(stdout, tool, invoked);
    std::fputs("\noptions (before the input; \"--\" ends them):\n"
               "  -h, --help          show this help and exit\n"
               "      --version       show the version and exit\n"
               "  -o, --output DIR    write the outputs below DIR (created when missing)\n"
               "      --png           write PNG pictures instead of BMP\n"
               "  -v, --verbose       name every file written, and a summary at the end,\n"
               "                      on standard error\n",
               stdout);
    if (tool.own_options & OPTION_LIST)
        std::fputs("  -l, --list          list the archive's entries, extract nothing\n", stdout);
    if (tool.own_options & OPTION_OFFSETS)
        std::fputs("      --offsets       write merged/STEM.offsets.tsv: where each frame's\n"
                   "                      trimmed image lies on its canvas\n",
                   stdout);
}

bool is(const char* arg, const char* short_name, const char* long_name) {
    return (short_name != nullptr && std::strcmp(arg, short_name) == 0) ||
           std::strcmp(arg, long_name) == 0;
}

}  // namespace

bool read_command_line(const tool_identity& tool, int argc, char** argv, command_line& out,
                       int& status) {
    // The command line is the user's own text, used as given.
    const std::vector<std::string> args = platform::arguments_as_given(argc, argv);
    const std::string invoked = invocation_name(tool, args);
    out = command_line();
    argc = int(args.size());
    int at = 1;
    for (; at < argc; ++at) {
        const char* arg = args[size_t(at)].c_str();
        if (arg[0] != '-' || arg[1] == '\0') break;
        if (std::strcmp(arg, "--") == 0) {
            ++at;
            break;
        }
        if (is(arg, "-h", "--help")) {
            print_help(tool, invoked);
            status = 0;
            return false;
        }
        if (is(arg, nullptr, "--version")) {
            std::printf("%s %s\n", tool.name, PARTSUITE_VERSION);
            status = 0;
            return false;
        }
        if (is(arg, "-o", "--output")) {
            if (at + 1 >= argc)
                return refuse(tool, invoked,
                              "option " + shown_in_message(sys_path::as_given(arg)) +
                                  " needs a directory",
                              status);
            out.output_dir = sys_path::as_given(args[size_t(++at)]);
        } else if (std::strncmp(arg, "--output=", 9) == 0) {
            out.output_dir = sys_path::as_given(args[size_t(at)].substr(9));
        } else if (is(arg, nullptr, "--png")) {
            out.png = true;
        } else if (is(arg, "-v", "--verbose")) {
            out.verbose = true;
        } else if ((tool.own_options & OPTION_LIST) && is(arg, "-l", "--list")) {
            out.list = true;
        } else if ((tool.own_options & OPTION_OFFSETS) && is(arg, nullptr, "--offsets")) {
            out.offsets = true;
        } else {
            return refuse(tool, invoked, "unknown option " + shown_in_message(sys_path::as_given(arg)),
                          status);
        }
    }
    // The argument check the tools always had: exactly one input.
    if (argc - at != 1) return refuse(tool, invoked, std::string(), status);
    out.input = sys_path::as_given(args[size_t(at)]);
    return true;
}

sys_path below_output_dir(const command_line& options, const data_name& name) {
    return platform::below(options.output_dir, name, platform::name_use::created);
}

void make_output_dir(const command_line& options) {
    if (!options.output_dir.empty()) make_directories(options.output_dir);
}

const char* picture_extension(const command_line& options) {
    return options.png ? ".png" : ".bmp";
}
