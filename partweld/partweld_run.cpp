#include "partweld/partweld_run.h"

#include <cstdio>

#include "common/message_text.h"
#include "common/output_file.h"
#include "common/path_helpers.h"
#include "common/platform.h"
#include "partweld/consumed_part_mover.h"
#include "partweld/description_assembler.h"
#include "partweld/marker_scan.h"
#include "partweld/spm_reader.h"

int run_partweld(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "partweld v1.01 by velkorn\n\n");
        std::fprintf(stderr, "usage: %s <resources.assets>\n\n",
                     shown_in_message(argv[0]).c_str());
        return -1;
    }
    // The command line is the system's text; names inside the tool are CP932.
    const std::string resource_path = platform::name_from_os(argv[1]);
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    map_whole_file(resource_path, &data, &size);
    // No frame may be written over the file it was read from.
    const run_input input_mark(resource_path);

    consumed_part_mover mover("used");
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
            continue;
        }
        assemble_description(description, resource_path, position, mover);
        // Bytes inside a description are never searched for another marker.
        position = uint64_t(cursor.position - data);
    }
    // Parts move only when the run gets here; a fatal end leaves them all.
    mover.move_all();
    return 0;
}
