// The command line of the three tools: options before the one input, the
// same shared options everywhere (-h, --version, -o, --png, -v) and a few of
// a tool's own. With no option a tool sees exactly the argument check it
// always had.
#pragma once

#include <string>
#include <vector>

#include "common/platform/data_name.h"
#include "common/platform/sys_path.h"

// The options only one tool has, as bits of tool_identity::own_options.
enum : unsigned {
    OPTION_LIST = 1,        // -l, --list (packsplit)
    OPTION_OFFSETS = 2,     // --offsets (partweld)
    OPTION_KEEP_GOING = 4,  // -k, --keep-going (partweld, deltaweld)
    OPTION_KEEP_PARTS = 8,  // --keep-parts (partweld)
};

struct tool_identity {
    const char* name;    // shown by --version, and as the invocation name when argv[0] is missing
    const char* banner;  // printed as it stands, its blank line included
    const char* usage;   // printf format with one %s, the invocation name; its line ends included
    unsigned own_options;
    const char* purpose;   // --help: what the tool does, lines of at most 78 columns
    const char* examples;  // --help: example command lines with what they do, a line each
    // How many operands follow the options: the input and, for a tool that
    // takes more, the others in order (command_line::operands).
    unsigned operand_count = 1;
};

struct command_line {
    sys_path input;       // the first operand, as given
    std::vector<sys_path> operands;  // every operand, as given, input first
    sys_path output_dir;  // -o DIR as given; empty for the current directory
    bool png = false;
    bool verbose = false;
    bool list = false;
    bool offsets = false;
    bool keep_going = false;  // a picture that cannot be read skips what needs it
    bool keep_parts = false;  // partweld moves no part
};

// Reads argv: options while an argument begins with "-" (a lone "-" is an
// input name), "--" ending them, then exactly one input. Short options may
// be bundled and take their value attached, as getopt allows ("-vl",
// "-oDIR", "-vo DIR"); a tool whose operand_count is larger takes that many
// operands instead of the one input. Returns true when
// the run goes on. Otherwise it has printed what was asked for (--help,
// --version: standard output, status 0, or -1 when standard output could not
// take it) or what was wrong (the banner and usage line on standard error,
// then "unknown option NAME" or "option NAME needs a directory" where that
// is the fault, an empty DIR included; status -1), and status holds the
// run's exit status.
bool read_command_line(const tool_identity& tool, int argc, char** argv, command_line& out,
                       int& status);

// Flushes standard output. When that, or any earlier write to it, failed
// (a full disk, a closed terminal), says "Could not write standard output
// (REASON)" on standard error and returns false: the run must not end with
// status 0 after its output was lost.
bool standard_output_written();

// Where an output named name relative to the output directory goes: DIR/name
// with -o DIR, name itself without; name is a data name (platform::below).
sys_path below_output_dir(const command_line& options, const data_name& name);

// Creates the output directory and its parents when -o named one. One that
// cannot be made (or something other than a directory stands there) ends
// the run at once with "Could not open DIR (REASON)", before any output.
void make_output_dir(const command_line& options);

// What make_output_dir would find, decided without making anything: the
// directory is there (always so without -o), or it would be made, empty.
// Where the state of the file system already shows that it cannot be made
// (a file stands at DIR or above it), the run ends as make_output_dir would
// end it. A directory that the user may not write is not seen here.
enum class output_dir_state { present, to_be_made };
output_dir_state output_dir_without_making(const command_line& options);

// 0 when a directory, or a link to one, stands at path; else the error
// number that making a file inside it gives (ENOTDIR for a file).
int directory_error(const sys_path& path);

// The extension of written pictures: ".png" with --png, else ".bmp".
const char* picture_extension(const command_line& options);
