#include "partweld/description_assembler.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/image.h"
#include "common/image_files.h"
#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform.h"
#include "common/safe_names.h"
#include "common/image_widen.h"
#include "partweld/chip_paste.h"
#include "partweld/frame_offsets.h"

namespace {

struct cached_part {
    image picture;  // widened to 4 bytes per pixel once loaded
    bool loaded = false;
    bool searched = false;  // looked for on disk already, found or not
};

// Decoded parts by the name the description stores; one cache per
// description. A part that was not found keeps its unloaded entry, so that
// each distinct name costs one directory search per description however many
// chips name it.
using part_cache = std::map<std::string, cached_part>;

uint64_t part_searches = 0;  // reported by part_searches_made()

// Finds and decodes a part the first time a chip of this description names
// it. A part that is not on disk is reported at every chip that names it,
// with the frame being made, but searched for only once.
cached_part& find_part(part_cache& cache, const std::string& part_name,
                       const std::string& output_path) {
    cached_part& entry = cache[part_name];
    if (!entry.searched) {
        entry.searched = true;
        ++part_searches;
        std::string path = find_image_file(part_name, nullptr, nullptr);
        if (platform::can_open_read(path)) {
            load_image(part_name, &entry.picture);
            std::string read_from = entry.picture.name;
            // Pixels without alpha must show in the frame and count for the trim.
            to_32bpp(entry.picture);
            entry.picture.name = read_from;
            entry.loaded = true;
        }
    }
    if (!entry.loaded)
        std::fprintf(stderr, "%s: can't find part %s\n", shown_in_message(output_path).c_str(),
                     shown_in_message(part_name).c_str());
    return entry;
}

// Pastes one chip; false when it was skipped.
bool paste_chip(const spm_chip& chip, const spm_description& description, part_cache& cache,
                image& canvas, const std::string& output_path,
                std::vector<std::string>& frame_parts) {
    uint32_t index = chip.part_index();
    if (index >= description.part_names.size()) {
        std::fprintf(stderr, "%s: part index %u out of range (%zu parts), chip skipped\n",
                     shown_in_message(output_path).c_str(), index,
                     description.part_names.size());
        return false;
    }
    const std::string& part_name = description.part_names[index];
    if (is_unsafe_name(part_name)) {
        std::fprintf(stderr, "%s: unsafe part name %s refused, chip skipped\n",
                     shown_in_message(output_path).c_str(),
                     shown_in_message(part_name).c_str());
        return false;
    }
    cached_part& part = find_part(cache, part_name, output_path);
    if (!part.loaded || part.picture.pixels == nullptr) return false;

    switch (paste_chip_onto(canvas, part.picture, chip)) {
    case paste_outcome::pasted:
        break;
    case paste_outcome::rectangle_too_large:
        std::fprintf(stderr, "%s: %ux%u rectangle from part %s is too large, chip skipped\n",
                     shown_in_message(output_path).c_str(), chip.source_width(),
                     chip.source_height(), shown_in_message(part_name).c_str());
        return false;
    case paste_outcome::canvas_too_large:
        std::fprintf(stderr,
                     "%s: chip from part %s at (%d, %d) would grow the canvas too large, "
                     "chip skipped\n",
                     shown_in_message(output_path).c_str(),
                     shown_in_message(part_name).c_str(), chip.dest_x(), chip.dest_y());
        return false;
    }
    frame_parts.push_back(part.picture.name);
    return true;
}

// True when the frame was written; placed (when asked for) then tells where
// its trimmed image lies on the canvas.
bool assemble_frame(const spm_frame& frame, const spm_description& description,
                    part_cache& cache, const std::string& output_path,
                    consumed_part_mover& mover, frame_placement* placed) {
    if (too_large(frame.width(), frame.height())) {
        std::fprintf(stderr, "%s: %ux%u frame is too large, frame skipped\n",
                     shown_in_message(output_path).c_str(), frame.width(), frame.height());
        return false;
    }
    image canvas(frame.width(), frame.height(), 4);
    std::vector<std::string> frame_parts;  // resolved files of the pasted chips
    for (const spm_chip& chip : frame.chips)
        paste_chip(chip, description, cache, canvas, output_path, frame_parts);
    if (frame_parts.empty()) return false;
    if (placed != nullptr)
        *placed = placement_of(canvas, file_name_of(output_path), frame.width(), frame.height());
    canvas.trim();
    // A failed write ends the run before any part is moved. A frame that
    // would replace the resource file is skipped (reported), and its parts
    // count as used only if another frame is written from them.
    const output_status status = save_image(canvas, output_path);
    if (status == output_status::failed) fatal_exit(-1);
    if (status != output_status::written) return false;
    for (const std::string& part_file : frame_parts) mover.record(part_file);
    return true;
}

}  // namespace

void assemble_description(const spm_description& description, const std::string& resource_path,
                          uint64_t offset, consumed_part_mover& mover,
                          const frame_outputs& outputs, assembly_counts* counts) {
    assembly_counts unused;
    assembly_counts& count = counts != nullptr ? *counts : unused;
    if (is_unsafe_name(description.sheet_name)) {
        std::fprintf(stderr, "%s: description at offset %llu has unsafe sheet name %s, skipped\n",
                     shown_in_message(resource_path).c_str(),
                     static_cast<unsigned long long>(offset),
                     shown_in_message(description.sheet_name).c_str());
        ++count.descriptions_skipped;
        return;
    }
    std::string output_base = outputs.merged_dir + strip_extension(description.sheet_name);
    make_parent_dirs(outputs.merged_dir);
    part_cache cache;
    std::vector<frame_placement> placements;
    long long frame_index = 0;
    for (const spm_frame& frame : description.frames) {
        std::string output_path =
            output_base + format_string("+%03lld%s", frame_index, outputs.extension);
        ++frame_index;
        frame_placement placed;
        if (assemble_frame(frame, description, cache, output_path, mover,
                           outputs.offsets ? &placed : nullptr)) {
            ++count.frames_written;
            if (outputs.offsets) placements.push_back(placed);
        } else {
            ++count.frames_skipped;
        }
    }
    // Like a frame, an offsets file that cannot be written ends the run
    // before any part is moved.
    if (!placements.empty() &&
        write_frame_offsets(output_base + ".offsets.tsv", placements) == output_status::failed)
        fatal_exit(-1);
}

uint64_t part_searches_made() { return part_searches; }
