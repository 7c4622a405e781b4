#include "partweld/description_assembler.h"

#include <cstdio>
#include <map>
#include <vector>

#include "common/fatal.h"
#include "common/image.h"
#include "common/image_files.h"
#include "common/message_text.h"
#include "common/path_helpers.h"
#include "common/platform.h"
#include "common/safe_names.h"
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

bool too_large(uint64_t width, uint64_t height) {
    return width > max_canvas_pixels || height > max_canvas_pixels ||
           width * height > max_canvas_pixels;
}

// Whether paste_grow would have to make the canvas too large to take a
// width x height rectangle at (dest_x, dest_y); follows its growth rule.
bool growth_too_large(const image& canvas, uint32_t width, uint32_t height, int32_t dest_x,
                      int32_t dest_y) {
    int64_t dx = int64_t(dest_x) - canvas.x;
    int64_t dy = int64_t(dest_y) - canvas.y;
    int64_t new_width = canvas.width, new_height = canvas.height;
    if (dx < 0) {
        new_width -= dx;
        dx = 0;
    }
    if (dy < 0) {
        new_height -= dy;
        dy = 0;
    }
    if (int64_t(width) + dx > new_width) new_width = int64_t(width) + dx;
    if (int64_t(height) + dy > new_height) new_height = int64_t(height) + dy;
    return too_large(uint64_t(new_width), uint64_t(new_height));
}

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
                image& canvas, const std::string& output_path, consumed_part_mover& mover) {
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

    uint32_t width = chip.source_width(), height = chip.source_height();
    if (too_large(width, height)) {
        std::fprintf(stderr, "%s: %ux%u rectangle from part %s is too large, chip skipped\n",
                     shown_in_message(output_path).c_str(), width, height,
                     shown_in_message(part_name).c_str());
        return false;
    }
    if (growth_too_large(canvas, width, height, chip.dest_x(), chip.dest_y())) {
        std::fprintf(stderr,
                     "%s: chip from part %s at (%d, %d) would grow the canvas too large, "
                     "chip skipped\n",
                     shown_in_message(output_path).c_str(),
                     shown_in_message(part_name).c_str(), chip.dest_x(), chip.dest_y());
        return false;
    }

    mover.record(part.picture.name);
    image piece =
        part.picture.crop_region(chip.source_x(), chip.source_y(), width, height, CROP_FROM_TOP);
    paste_grow(canvas.pixels, canvas.size, canvas.width, canvas.height, canvas.bytes_per_pixel,
               canvas.x, canvas.y, piece.pixels, piece.width, piece.height,
               piece.bytes_per_pixel, chip.dest_x(), chip.dest_y());
    // paste_grow leaves the stride as it was when it grows the canvas.
    canvas.stride = stride_for(canvas.width, canvas.bytes_per_pixel);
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
    bool drawn = false;
    for (const spm_chip& chip : frame.chips)
        if (paste_chip(chip, description, cache, canvas, output_path, mover)) drawn = true;
    if (!drawn) return false;
    if (placed != nullptr)
        *placed = placement_of(canvas, file_name_of(output_path), frame.width(), frame.height());
    canvas.trim();
    // A frame that would replace the resource file is skipped (reported); a
    // failed write ends the run before any part is moved.
    const output_status status = save_image(canvas, output_path);
    if (status == output_status::failed) fatal_exit(-1);
    return status == output_status::written;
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
