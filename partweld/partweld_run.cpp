#include "partweld/partweld_run.h"

#include <cstdio>

#include "common/command_line.h"
#include "common/message_text.h"
#include "common/output_file.h"
#include "common/output_report.h"
#include "common/path_helpers.h"
#include "common/ordered_work.h"
#include "common/platform/platform.h"
#include "common/worker_count.h"
#include "partweld/consumed_part_mover.h"
#include "partweld/description_assembler.h"
#include "partweld/marker_scan.h"
#include "partweld/spm_reader.h"

namespace {
const tool_identity partweld_tool{
    "partweld", "partweld v1.01 by velkorn\n\n", "usage: %s <resources.assets>\n\n",
    OPTION_OFFSETS | OPTION_KEEP_GOING | OPTION_KEEP_PARTS,
    "Assembles every frame of the sprite descriptions in a resource file from\n"
    "rectangles of its part pictures, writes the frames below merged/ and moves the\n"
    "parts it used below used/.\n",
    "  partweld sprites.assets\n"
    "      frames into merged/, the parts used into used/\n"
    "  partweld -k --keep-parts sprites.assets\n"
    "      the same, going on past damaged parts and moving none\n"};
}  // namespace

int run_partweld(int argc, char** argv) {
    return run_partweld_with_workers(argc, argv, default_worker_count(finishing_load::heavy));
}

int run_partweld_with_workers(int argc, char** argv, unsigned workers) {
    command_line options;
    int status = 0;
    if (!read_command_line(partweld_tool, argc, argv, options, status)) return status;
    const sys_path& resource_path = options.input;
    const output_report report(options.verbose);
    frame_outputs outputs;
    outputs.output_dir = options.output_dir;
    outputs.extension = picture_extension(options);
    outputs.offsets = options.offsets;
    outputs.keep_going = options.keep_going;
    // A few frames a worker wait written ahead at a time.
    write_ahead_gate gate(size_t(4) * workers + 4);
    outputs.gate = &gate;
    assembly_counts counts;
    const mapped_whole_file resource(resource_path);
    const uint8_t* data = resource.data();
    const uint64_t size = resource.size();
    // No frame may be written over the file it was read from.
    const run_input input_mark(resource_path);
    make_output_dir(options);

    consumed_part_mover mover("used");
    // Frames compose on these threads while the finished ones are written
    // here, in order.
    ordered_work frame_workers(workers, frames_in_flight_budget);
    uint64_t position = 0;
    while ((position = find_spm_marker(data, size, position)) != no_marker) {
        // The marker is the description's own version string.
        spm_cursor cursor{data + position, data + size};
        spm_description description = read_description(cursor);
        if (cursor.overrun) {
            std::fprintf(stderr, "%s: description at offset %llu runs past the end of the file\n",
                         shown_in_message(resource_path).c_str(),
                         static_cast<unsigned long long>(position));
            position += 1;
            ++counts.descriptions_skipped;
            continue;
        }
        assemble_description(description, resource_path, position, mover, outputs, &counts,
                             &frame_workers);
        // Bytes inside a description are never searched for another marker.
        position = uint64_t(cursor.position - data);
    }
    // Parts move only when the run gets here; a fatal end leaves them all,
    // and so does --keep-parts.
    if (options.keep_parts)
        mover.keep_all();
    else
        mover.move_all();
    report.print_summary(counted(counts.frames_skipped, "frame", "frames") + " and " +
                         counted(counts.descriptions_skipped, "description", "descriptions") +
                         " skipped");
    // A part that could not be read (-k) fails the run, though it went on.
    return counts.parts_not_read == 0 ? 0 : -1;
}
