#include "partweld/description_assembler.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "common/fatal.h"
#include "common/image.h"
#include "common/image_files.h"
#include "common/image_widen.h"
#include "common/message_text.h"
#include "common/ordered_work.h"
#include "common/output_file.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/png/png_writer.h"
#include "common/write_ahead.h"
#include "common/safe_names.h"
#include "partweld/chip_paste.h"
#include "partweld/frame_canvas.h"
#include "partweld/frame_offsets.h"
#include "partweld/transparent_frame.h"

namespace {

struct cached_part {
    image picture;  // widened to 4 bytes per pixel once loaded
    bool loaded = false;
    bool searched = false;  // looked for on disk already, found or not
    bool not_read = false;  // found, but it could not be read (said when it was tried)
};

// Decoded parts by the name the description stores; one cache per
// description. A part that was not found keeps its unloaded entry, so that
// each distinct name costs one directory search per description however many
// chips name it.
using part_cache = std::map<std::string, cached_part>;

uint64_t part_searches = 0;  // reported by part_searches_made()

void load_part(const std::string& part_name, cached_part& entry) {
    load_image(part_name, &entry.picture);
    const sys_path read_from = entry.picture.name;
    // Pixels without alpha must show in the frame and count for the trim.
    to_32bpp(entry.picture);
    entry.picture.name = read_from;
    entry.loaded = true;
}

// Finds and decodes a part the first time a chip of this description names
// it; a part that is not on disk is searched for only once. With keep_going
// a part that cannot be read is said as its reader says it, and counted.
cached_part& find_part(part_cache& cache, const std::string& part_name, bool keep_going,
                       assembly_counts& count) {
    cached_part& entry = cache[part_name];
    if (!entry.searched) {
        entry.searched = true;
        ++part_searches;
        const sys_path path = find_image_file(part_name, nullptr, nullptr);
        if (platform::can_open_read(path)) {
            if (!keep_going) {
                load_part(part_name, entry);
            } else {
                try {
                    const fatal_ends_skip_picture skip;
                    load_part(part_name, entry);
                } catch (const picture_not_read&) {
                    entry.picture = image();
                    entry.not_read = true;
                    ++count.parts_not_read;
                }
            }
        }
    }
    return entry;
}

// One frame on its way to a file: composed (on any thread) into canvas and
// messages, then finished on the run's thread, in frame order.
struct frame_work {
    const spm_frame* frame = nullptr;
    std::string output_name;  // "merged/STEM+NNN.bmp", a data name
    sys_path output_path;     // where it goes
    bool want_placement = false;
    bool write_ahead = false;  // written by whoever composes it, ahead of its turn
    bool png = false;          // a PNG output (--png), else BMP
    // Composing on a worker: each chip's part, found and decoded beforehand
    // (nullptr for a chip that names none). Empty when parts are found as
    // the chips come.
    std::vector<cached_part*> chip_parts;
    // What composing leaves.
    std::string messages;  // in the order the chips gave them
    // The frame being composed; once composed, its pixels are trimmed to
    // the visible ones, or dropped when nothing is visible and the file is
    // the whole extent, transparent.
    frame_canvas canvas;
    bool to_write = false;
    bool visible = false;
    frame_placement placed;
    std::vector<sys_path> frame_parts;  // resolved files of the pasted chips
    // The frame written ahead of its turn, waiting to be committed in it.
    std::unique_ptr<output_file> output;
};

// The part a chip names, by its index among the frame's chips.
using part_lookup = std::function<cached_part*(size_t chip, const std::string& part_name)>;

// Whether a chip names a part the description holds under a name that may be
// opened; when not, composing says why and skips it.
bool names_usable_part(const spm_chip& chip, const spm_description& description) {
    uint32_t index = chip.part_index();
    return index < description.part_names.size() &&
           !is_unsafe_name(description.part_names[index]);
}

void paste_chip(const spm_chip& chip, size_t chip_number, const spm_description& description,
                const part_lookup& lookup, frame_work& work) {
    const std::string shown_output = shown_in_message(work.output_path);
    uint32_t index = chip.part_index();
    if (index >= description.part_names.size()) {
        work.messages += format_string("%s: part index %u out of range (%zu parts), chip skipped\n",
                                       shown_output.c_str(), index,
                                       description.part_names.size());
        return;
    }
    const std::string& part_name = description.part_names[index];
    if (is_unsafe_name(part_name)) {
        work.messages += format_string("%s: unsafe part name %s refused, chip skipped\n",
                                       shown_output.c_str(), shown_in_message(part_name).c_str());
        return;
    }
    cached_part& part = *lookup(chip_number, part_name);
    if (part.not_read) return;  // said when it was read
    if (!part.loaded) {
        work.messages += format_string("%s: can't find part %s\n", shown_output.c_str(),
                                       shown_in_message(part_name).c_str());
        return;
    }
    // A part without pixels still pastes: its cut is all transparent.
    switch (paste_chip_onto(work.canvas, part.picture, chip)) {
    case paste_outcome::pasted:
        break;
    case paste_outcome::rectangle_too_large:
        work.messages += format_string("%s: %ux%u rectangle from part %s is too large, chip skipped\n",
                                       shown_output.c_str(), chip.source_width(),
                                       chip.source_height(), shown_in_message(part_name).c_str());
        return;
    case paste_outcome::canvas_too_large:
        work.messages += format_string(
            "%s: chip from part %s at (%d, %d) would grow the canvas too large, chip skipped\n",
            shown_output.c_str(), shown_in_message(part_name).c_str(), chip.dest_x(),
            chip.dest_y());
        return;
    }
    work.frame_parts.push_back(part.picture.name);
}

// The composed frame's file into out: false when libpng refused the picture
// (said by libpng unless quiet) or PNG cannot hold it; out must then not be
// committed.
bool write_frame_to(output_file& out, const frame_work& work, bool quiet) {
    const image& c = work.canvas.pixels;
    const uint32_t width = work.visible ? c.width : uint32_t(work.canvas.extent.width);
    const uint32_t height = work.visible ? c.height : uint32_t(work.canvas.extent.height);
    if (!work.png) {
        if (work.visible)
            write_bmp_to(out, c.pixels, c.size, c.width, c.height, c.bytes_per_pixel,
                         c.palette_count, &c.palette[0][0], 0);
        else
            write_transparent_bmp_to(out, width, height);
        return true;
    }
    // What PNG cannot hold is said in its turn, before this is called.
    if (!png_can_hold(width, height, 4)) return false;
    return write_png_to(out, work.visible ? c.pixels : nullptr, work.visible ? c.size : 0, width,
                        height, 4, 0, quiet);
}

// Pastes the frame's chips onto its canvas and trims it, and writes the
// frame into its hidden temporary file ahead of its turn; prints nothing.
void compose_frame(frame_work& work, const spm_description& description, write_ahead_gate* gate,
                   const part_lookup& lookup) {
    const spm_frame& frame = *work.frame;
    if (too_large(frame.width(), frame.height())) {
        work.messages += format_string("%s: %ux%u frame is too large, frame skipped\n",
                                       shown_in_message(work.output_path).c_str(), frame.width(),
                                       frame.height());
        return;
    }
    work.canvas = new_frame_canvas(frame.width(), frame.height());
    for (size_t c = 0; c < frame.chips.size(); ++c)
        paste_chip(frame.chips[c], c, description, lookup, work);
    if (work.frame_parts.empty()) {
        work.canvas = frame_canvas();
        return;
    }
    const frame_shown shown = shown_part(work.canvas);
    // Only a frame with nothing visible can be larger than its pixels: its
    // file would be, so it is refused as a frame declared that large is.
    if (too_large(uint64_t(shown.width), uint64_t(shown.height))) {
        work.messages += format_string("%s: %llux%llu frame is too large, frame skipped\n",
                                       shown_in_message(work.output_path).c_str(),
                                       static_cast<unsigned long long>(shown.width),
                                       static_cast<unsigned long long>(shown.height));
        work.canvas = frame_canvas();
        return;
    }
    if (work.want_placement)
        work.placed = placement_of(shown, file_name_of(work.output_name), frame.width(),
                                   frame.height());
    work.visible = shown.visible;
    if (work.visible)
        work.canvas.pixels.trim();
    else
        work.canvas.pixels = image();  // all 0, as the rest of the extent: written as such
    work.to_write = true;
    // Writing (and encoding) the file is most of the rest of a frame's time;
    // ahead of its turn, on the composing thread, it goes on beside the other
    // frames'. An output it cannot open or write quietly is written again in
    // its turn.
    if (work.write_ahead && (gate == nullptr || gate->enter())) {
        work.output = output_file::open_ahead(work.output_path);
        if (work.output && write_frame_to(*work.output, work, true)) {
            work.output->close_written();
            work.canvas = frame_canvas();
        } else {
            work.output.reset();
        }
        if (gate != nullptr) gate->leave(work.output.get());
    }
}

// Writes the composed frame in its turn. A write that fails while frames
// written ahead hold space is done again once they are gone, so that it
// meets the disk a one-thread run meets.
output_status save_frame_in_turn(frame_work& work, write_ahead_gate* gate) {
    const image& c = work.canvas.pixels;
    const uint32_t width = work.visible ? c.width : uint32_t(work.canvas.extent.width);
    const uint32_t height = work.visible ? c.height : uint32_t(work.canvas.extent.height);
    if (work.png && !has_png_form(work.output_path, width, height, 4)) return output_status::refused;
    for (bool first = true;; first = false) {
        output_file out(work.output_path);
        if (!write_frame_to(out, work, false)) {
            std::fprintf(stderr, "%s: PNG encoding failed, not written\n",
                         shown_in_message(work.output_path).c_str());
            out.discard();
            return output_status::failed;
        }
        if (first && out.failed() && gate != nullptr && gate->stop()) {
            out.discard();
            continue;
        }
        return out.commit();
    }
}

// Writes the frame: commits what was written ahead, or writes it now. A
// frame written ahead that may not be committed is composed again (recompose)
// and written in its turn.
output_status save_frame(frame_work& work, write_ahead_gate* gate,
                         const std::function<void()>& recompose) {
    if (work.output) {
        if (gate == nullptr || gate->may_commit(work.output.get())) return work.output->commit();
        work.output.reset();
        recompose();
    }
    return save_frame_in_turn(work, gate);
}

void print_messages(std::string& messages) {
    std::fputs(messages.c_str(), stderr);
    messages.clear();
}

// Prints what composing said and writes the frame. A failed write ends the
// run before any part is moved. A frame that would replace the resource file
// is skipped (reported), and its parts count as used only if another frame
// is written from them.
void finish_frame(frame_work& work, consumed_part_mover& mover,
                  std::vector<frame_placement>& placements, assembly_counts& count,
                  write_ahead_gate* gate, const std::function<void()>& recompose) {
    print_messages(work.messages);
    if (!work.to_write) {
        ++count.frames_skipped;
        return;
    }
    const output_status status = save_frame(work, gate, recompose);
    work.output.reset();
    work.canvas = frame_canvas();
    if (status == output_status::failed) fatal_exit(-1);
    if (status != output_status::written) {
        ++count.frames_skipped;
        return;
    }
    for (const sys_path& part_file : work.frame_parts) mover.record(part_file);
    ++count.frames_written;
    if (work.want_placement) placements.push_back(work.placed);
}

// Finds the decoded part of every chip of the frame that names one; false
// when a chip names a part not searched for yet (the frame is then made on
// the run's thread, which decodes parts in chip order).
bool parts_ready(const spm_description& description, part_cache& cache, frame_work& work) {
    const spm_frame& frame = *work.frame;
    work.chip_parts.assign(frame.chips.size(), nullptr);
    if (too_large(frame.width(), frame.height())) return true;  // no chip is looked at
    for (size_t c = 0; c < frame.chips.size(); ++c) {
        const spm_chip& chip = frame.chips[c];
        if (!names_usable_part(chip, description)) continue;
        auto found = cache.find(description.part_names[chip.part_index()]);
        if (found == cache.end() || !found->second.searched) return false;
        work.chip_parts[c] = &found->second;
    }
    return true;
}

// What composing the frame may hold at once, in bytes: its pixels before
// and after their largest growth, and a band of a cut copied out of its
// part. The transparent rest of the frame's extent takes nothing, neither
// while composing nor when it is written.
uint64_t composing_cost(const spm_frame& frame, const std::vector<cached_part*>& chip_parts) {
    if (too_large(frame.width(), frame.height())) return 0;
    canvas_extent extent = {0, 0, int64_t(frame.width()), int64_t(frame.height())};
    canvas_extent held = extent;
    uint64_t band = 0;
    for (size_t c = 0; c < frame.chips.size(); ++c) {
        const cached_part* part = chip_parts[c];
        if (part == nullptr || !part->loaded) continue;
        const chip_plan plan = plan_chip(extent, held, part->picture, frame.chips[c]);
        extent = plan.extent;
        held = plan.held;
        if (plan.outcome != paste_outcome::pasted || plan.cut.width == 0) continue;
        band = std::max<uint64_t>(band, std::min<uint64_t>(paste_band_bytes,
                                                           stride_for(plan.cut.width, 4) *
                                                               plan.cut.height));
    }
    return 2 * stride_for(uint64_t(held.width), 4) * uint64_t(held.height) + band;
}

// Drops the frames not yet written when the description's assembly leaves
// through an exception: they read parts of a cache that goes with it.
class pending_frames_guard {
public:
    explicit pending_frames_guard(ordered_work* work) : work_(work) {}
    ~pending_frames_guard() {
        if (work_ != nullptr) work_->discard_pending();
    }
    pending_frames_guard(const pending_frames_guard&) = delete;
    pending_frames_guard& operator=(const pending_frames_guard&) = delete;

private:
    ordered_work* work_;
};

}  // namespace

void assemble_description(const spm_description& description, const sys_path& resource_path,
                          uint64_t offset, consumed_part_mover& mover,
                          const frame_outputs& outputs, assembly_counts* counts,
                          ordered_work* frame_workers) {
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
    const std::string output_base = "merged/" + strip_extension(description.sheet_name);
    platform::make_directory(platform::below(outputs.output_dir, "merged", platform::name_use::created));
    part_cache cache;
    std::vector<frame_placement> placements;
    ordered_work serial(0, 0);
    ordered_work& frames = frame_workers != nullptr ? *frame_workers : serial;
    const pending_frames_guard guard(frame_workers);
    long long frame_index = 0;
    for (const spm_frame& frame : description.frames) {
        auto work = std::make_shared<frame_work>();
        work->frame = &frame;
        work->output_name = output_base + format_string("+%03lld%s", frame_index, outputs.extension);
        work->output_path =
            platform::below(outputs.output_dir, work->output_name, platform::name_use::created);
        work->want_placement = outputs.offsets;
        work->png = std::string(outputs.extension) == ".png";
        work->write_ahead = true;
        ++frame_index;
        write_ahead_gate* gate = outputs.gate;
        // The frame again on this thread, when what was written ahead may
        // not be committed: the same parts, the same messages (said already).
        auto recompose = [work, &description, &cache, gate, &outputs, &count] {
            work->write_ahead = false;
            work->frame_parts.clear();
            compose_frame(*work, description, gate, [&](size_t chip, const std::string& part_name) {
                // Found once already: by the worker's preparation, or here.
                cached_part* found = chip < work->chip_parts.size() ? work->chip_parts[chip] : nullptr;
                return found != nullptr ? found
                                        : &find_part(cache, part_name, outputs.keep_going, count);
            });
            work->messages.clear();
        };
        auto finish = [work, &mover, &placements, &count, gate, recompose] {
            finish_frame(*work, mover, placements, count, gate, recompose);
        };
        if (frames.workers() > 0 && parts_ready(description, cache, *work)) {
            const uint64_t cost = composing_cost(frame, work->chip_parts);
            frames.submit(
                cost,
                [work, &description, gate] {
                    compose_frame(*work, description, gate, [&](size_t chip, const std::string&) {
                        return work->chip_parts[chip];
                    });
                },
                finish);
            continue;
        }
        // Parts are decoded here, in chip order, after everything earlier
        // has been written and said: a decoder's messages come where a run
        // on one thread gives them.
        frames.drain();
        compose_frame(*work, description, gate, [&](size_t, const std::string& part_name) {
            print_messages(work->messages);
            return &find_part(cache, part_name, outputs.keep_going, count);
        });
        finish();
    }
    frames.drain();
    // Like a frame, an offsets file that cannot be written ends the run
    // before any part is moved.
    if (!placements.empty() &&
        write_frame_offsets(platform::below(outputs.output_dir, output_base + ".offsets.tsv",
                                            platform::name_use::created),
                            placements) == output_status::failed)
        fatal_exit(-1);
}

uint64_t part_searches_made() { return part_searches; }
