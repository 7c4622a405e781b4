#include "common/command_line.h"

#include <cstdio>
#include <cstring>

#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform.h"
#include "common/project_version.h"
#include "common/sjis.h"

namespace {

const char* invocation_name(const tool_identity& tool, int argc, char** argv) {
    return argc > 0 && argv[0] != nullptr ? argv[0] : tool.name;
}

void print_usage(std::FILE* stream, const tool_identity& tool, const char* invoked) {
    std::fputs(tool.banner, stream);
    std::fprintf(stream, tool.usage, shown_in_message(invoked).c_str());
}

// The banner and usage line, then the fault's own line; status -1.
bool refuse(const tool_identity& tool, const char* invoked, const std::string& fault,
            int& status) {
    print_usage(stderr, tool, invoked);
    if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
    status = -1;
    return false;
}

void print_help(const tool_identity& tool, const char* invoked) {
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
    const char* invoked = invocation_name(tool, argc, argv);
    out = command_line();
    int at = 1;
    for (; at < argc; ++at) {
        const char* arg = argv[at];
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
                              "option " + shown_in_message(arg) + " needs a directory", status);
            out.output_dir = platform::name_from_os(argv[++at]);
        } else if (std::strncmp(arg, "--output=", 9) == 0) {
            out.output_dir = platform::name_from_os(arg + 9);
        } else if (is(arg, nullptr, "--png")) {
            out.png = true;
        } else if (is(arg, "-v", "--verbose")) {
            out.verbose = true;
        } else if ((tool.own_options & OPTION_LIST) && is(arg, "-l", "--list")) {
            out.list = true;
        } else if ((tool.own_options & OPTION_OFFSETS) && is(arg, nullptr, "--offsets")) {
            out.offsets = true;
        } else {
            return refuse(tool, invoked, "unknown option " + shown_in_message(arg), status);
        }
    }
    // The argument check the tools always had: exactly one input.
    if (argc - at != 1) return refuse(tool, invoked, std::string(), status);
    // The command line is the system's text; names inside the tool are CP932.
    out.input = platform::name_from_os(argv[at]);
    return true;
}

std::string below_output_dir(const command_line& options, const std::string& name) {
    const std::string& dir = options.output_dir;
    if (dir.empty()) return name;
    if (last_separator_sjis(dir) == dir.size() - 1) return dir + name;
    return dir + "/" + name;
}

void make_output_dir(const command_line& options) {
    if (!options.output_dir.empty()) make_parent_dirs(below_output_dir(options, ""));
}

const char* picture_extension(const command_line& options) {
    return options.png ? ".png" : ".bmp";
}
