#include "common/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/fatal.h"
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

// The banner, the usage line with "[options]", what the tool does, its
// options, examples, and where to read more.
void print_help(const tool_identity& tool, const std::string& invoked) {
    std::fputs(tool.banner, stdout);
    std::string usage = tool.usage;
    const size_t name = usage.find("%s");
    if (name != std::string::npos) usage.insert(name + 2, " [options]");
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    std::printf((usage + "\n\n").c_str(), invoked.c_str());
    if (tool.purpose != nullptr) std::fputs(tool.purpose, stdout);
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
    if (tool.own_options & OPTION_KEEP_GOING)
        std::fputs("  -k, --keep-going    a picture that cannot be read skips what needs it\n"
                   "                      instead of ending the run; the run then ends with\n"
                   "                      status -1\n",
                   stdout);
    if (tool.own_options & OPTION_KEEP_PARTS)
        std::fputs("      --keep-parts    leave the parts where they are: nothing is moved\n"
                   "                      below used/\n",
                   stdout);
    std::fputs("Short options may be bundled and take their value attached (-vo DIR, -oDIR).\n",
               stdout);
    if (tool.examples != nullptr) std::printf("\nexamples:\n%s", tool.examples);
    std::printf("\nSee man %s.\n", tool.name);
}

// The options that only switch something on: their letter (0 for none),
// their long name, and which tools have them (0: every tool).
struct flag_option {
    char letter;
    const char* name;
    unsigned only_for;
    bool command_line::*member;
};

const flag_option flag_options[] = {
    {0, "--png", 0, &command_line::png},
    {'v', "--verbose", 0, &command_line::verbose},
    {'l', "--list", OPTION_LIST, &command_line::list},
    {0, "--offsets", OPTION_OFFSETS, &command_line::offsets},
    {'k', "--keep-going", OPTION_KEEP_GOING, &command_line::keep_going},
    {0, "--keep-parts", OPTION_KEEP_PARTS, &command_line::keep_parts},
};

bool tool_has(const tool_identity& tool, const flag_option& flag) {
    return flag.only_for == 0 || (tool.own_options & flag.only_for) != 0;
}

const flag_option* flag_named(const tool_identity& tool, const std::string& name) {
    for (const flag_option& flag : flag_options)
        if (name == flag.name && tool_has(tool, flag)) return &flag;
    return nullptr;
}

const flag_option* flag_lettered(const tool_identity& tool, char letter) {
    for (const flag_option& flag : flag_options)
        if (flag.letter != 0 && letter == flag.letter && tool_has(tool, flag)) return &flag;
    return nullptr;
}

bool help(const tool_identity& tool, const std::string& invoked, int& status) {
    print_help(tool, invoked);
    status = standard_output_written() ? 0 : -1;
    return false;
}

bool version(const tool_identity& tool, int& status) {
    std::printf("%s %s\n", tool.name, PARTSUITE_VERSION);
    status = standard_output_written() ? 0 : -1;
    return false;
}

// An empty DIR is refused like a missing one: an unset shell variable in
// "-o $DIR" must not quietly mean the current directory.
bool refuse_missing_dir(const tool_identity& tool, const std::string& invoked,
                        const std::string& option, int& status) {
    return refuse(tool, invoked,
                  "option " + shown_in_message(sys_path::as_given(option)) + " needs a directory",
                  status);
}

// The directories DIR names, outermost first, DIR itself last: the text
// before each separator (none before a leading one), then the whole.
std::vector<sys_path> levels_of(const sys_path& dir) {
    std::vector<sys_path> levels;
    const std::string& os = dir.os();
    for (size_t i = 1; i < os.size(); ++i)
        if (is_os_separator(os[i])) levels.push_back(sys_path::as_given(os.substr(0, i)));
    if (!os.empty() && !is_os_separator(os.back())) levels.push_back(dir);
    return levels;
}

// Why no directory can be made inside parent ("" for the current
// directory, which is one), or 0 when nothing there stands in the way.
int parent_error(const sys_path& parent) {
    return parent.empty() ? 0 : directory_error(parent);
}

[[noreturn]] void cannot_open_dir(const sys_path& dir, int error) {
    fatal_error("Could not open %s (%s)\n", shown_in_message(dir).c_str(),
                platform::error_text(error).c_str());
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
    // DIR as the argument after the option's own; false when there is none.
    auto dir_from_next = [&]() {
        if (at + 1 >= argc || args[size_t(at) + 1].empty()) return false;
        out.output_dir = sys_path::as_given(args[size_t(++at)]);
        return true;
    };
    for (; at < argc; ++at) {
        const std::string& arg = args[size_t(at)];
        if (arg[0] != '-' || arg.size() == 1) break;
        if (arg == "--") {
            ++at;
            break;
        }
        if (arg[1] == '-') {
            // A long option, whole.
            if (arg == "--help") return help(tool, invoked, status);
            if (arg == "--version") return version(tool, status);
            if (arg == "--output") {
                if (!dir_from_next()) return refuse_missing_dir(tool, invoked, arg, status);
            } else if (arg.compare(0, 9, "--output=") == 0) {
                if (arg.size() == 9) return refuse_missing_dir(tool, invoked, "--output", status);
                out.output_dir = sys_path::as_given(arg.substr(9));
            } else if (const flag_option* flag = flag_named(tool, arg)) {
                out.*(flag->member) = true;
            } else {
                return refuse(tool, invoked, "unknown option " + shown_in_message(sys_path::as_given(arg)),
                              status);
            }
            continue;
        }
        // Short options, one letter each; -o takes the rest of the argument
        // or, when nothing follows it there, the next argument.
        for (size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            if (letter == 'h') return help(tool, invoked, status);
            if (letter == 'o') {
                if (k + 1 < arg.size())
                    out.output_dir = sys_path::as_given(arg.substr(k + 1));
                else if (!dir_from_next())
                    return refuse_missing_dir(tool, invoked, "-o", status);
                break;
            }
            if (const flag_option* flag = flag_lettered(tool, letter)) {
                out.*(flag->member) = true;
            } else {
                // The first letter wrong, or a byte that is no letter: the
                // whole argument is shown; else the letter.
                const bool whole = k == 1 || static_cast<unsigned char>(letter) >= 0x80;
                const std::string named = whole ? arg : std::string("-") + letter;
                return refuse(tool, invoked,
                              "unknown option " + shown_in_message(sys_path::as_given(named)), status);
            }
        }
    }
    // The argument check the tools always had: exactly their operands.
    if (argc - at != int(tool.operand_count)) return refuse(tool, invoked, std::string(), status);
    for (; at < argc; ++at) out.operands.push_back(sys_path::as_given(args[size_t(at)]));
    out.input = out.operands.front();
    return true;
}

sys_path below_output_dir(const command_line& options, const data_name& name) {
    return platform::below(options.output_dir, name, platform::name_use::created);
}

bool standard_output_written() {
    const bool flushed = std::fflush(stdout) == 0;
    const int error = platform::errno_value();
    if (flushed && !std::ferror(stdout)) return true;
    // A failed write leaves its bytes buffered, so the flush fails again
    // and says why; EIO only should a stream drop them.
    std::fprintf(stderr, "Could not write standard output (%s)\n",
                 platform::error_text(flushed ? EIO : error).c_str());
    std::clearerr(stdout);
    return false;
}

void make_output_dir(const command_line& options) {
    const sys_path& dir = options.output_dir;
    if (dir.empty()) return;
    // The first level that cannot be made says why; those below it fail
    // only for want of it.
    int first_failure = 0;
    sys_path parent;
    for (const sys_path& level : levels_of(dir)) {
        if (!platform::exists(level)) {
            errno = 0;  // not every system's directory call sets it
            if (!platform::make_directory(level) && first_failure == 0) {
                const int error = platform::errno_value();
                first_failure = error != 0 && error != EEXIST ? error : parent_error(parent);
            }
        }
        parent = level;
    }
    const int error = directory_error(dir);
    if (error != 0) cannot_open_dir(dir, first_failure != 0 ? first_failure : error);
}

output_dir_state output_dir_without_making(const command_line& options) {
    const sys_path& dir = options.output_dir;
    if (dir.empty()) return output_dir_state::present;
    sys_path parent;
    for (const sys_path& level : levels_of(dir)) {
        if (!platform::exists(level)) {
            // make_output_dir makes it, and everything below it, unless what
            // stands above it is no directory.
            const int error = parent_error(parent);
            if (error != 0) cannot_open_dir(dir, error);
            return output_dir_state::to_be_made;
        }
        parent = level;
    }
    const int error = directory_error(dir);
    if (error != 0) cannot_open_dir(dir, error);
    return output_dir_state::present;
}

int directory_error(const sys_path& path) {
    platform::file_state state;
    if (!platform::state_of(path, state)) {
        const int error = platform::errno_value();
        return error != 0 ? error : ENOENT;
    }
    return platform::can_open_read(path) ? ENOTDIR : 0;
}

const char* picture_extension(const command_line& options) {
    return options.png ? ".png" : ".bmp";
}
