// Frame assembly, differential. A description of a few frames, built from
// the input, is assembled twice over:
//   - in memory, chip by chip, with paste_chip_onto: the frame's extent must
//     be the bounding box of the frame and every declared rectangle pasted
//     (empty ones included), its pixels the box of the frame and every
//     clipped piece, and, where the rectangles are small enough to cut
//     whole, the frame its file would show must be the one that cutting and
//     pasting whole rectangles with paste_grow gives;
//   - by partweld's description assembler, from part files on disk, on the
//     plain path (one thread, every cut copied out of its part, every pixel
//     blended) and on one of the fast ones (direct paste and blend_rect's
//     shortcut, on one thread or on worker threads; chosen by the input's
//     size): every file, message and count must be the same, and the plain
//     path's frames those of the memory assembly.
//
// Input: frame width and height (one byte each, up to 63; the top two bits
// of the first choose the band size of the paste in memory, bit 6 of the
// second writes PNG files instead of BMP, bit 7 composites in memory without
// the direct paste), then chips. A chip is a mode byte, a part byte and six
// fields: source x, y, width, height, destination x, y. Bit k of the mode
// makes field k one byte (small, destinations signed), else it is four
// bytes little-endian; bit 6 starts a new frame before the chip, whose
// width and height are the two bytes after the mode.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/blend/blend_rows.h"
#include "common/bmp/bmp_writer.h"
#include "common/fatal.h"
#include "common/image.h"
#include "common/image_widen.h"
#include "common/ordered_work.h"
#include "common/paste_grow.h"
#include "common/png/png_writer.h"
#include "fuzz/fuzz_support.h"
#include "partweld/chip_paste.h"
#include "partweld/consumed_part_mover.h"
#include "partweld/description_assembler.h"
#include "partweld/frame_canvas.h"
#include "partweld/frame_offsets.h"

namespace {

using bytes = std::vector<uint8_t>;

image make_part(uint32_t width, uint32_t height, uint8_t tag, bool transparent) {
    static const uint8_t alphas[] = {255, 128, 0, 200, 1, 255, 64};
    image part(width, height, 4);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            uint8_t* p = part.pixels + size_t(r) * part.stride + c * 4;
            p[0] = tag;
            p[1] = uint8_t(c * 17 + 1);
            p[2] = uint8_t(r * 29 + 1);
            p[3] = transparent ? 0 : alphas[(c + 3 * r) % 7];
        }
    return part;
}

// The parts as partweld holds them once loaded (widened, so the one without
// columns has no buffer), with the names the description gives them; the
// last name is never on disk.
const std::vector<image>& parts() {
    static const std::vector<image> all = [] {
        std::vector<image> list;
        list.push_back(make_part(4, 3, 10, false));
        list.push_back(make_part(1, 1, 20, false));
        list.push_back(make_part(3, 5, 30, false));
        list.push_back(make_part(7, 2, 40, false));
        list.push_back(make_part(2, 2, 50, true));
        list.push_back(image(0, 3, 4));
        for (image& part : list) to_32bpp(part);
        return list;
    }();
    return all;
}
const std::vector<std::string> part_names = {"p0.png", "p1.png", "p2.png",  "p3.png",
                                             "p4.png", "empty.bmp", "missing.png"};

bytes file_bytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) abort();
    bytes content;
    uint8_t block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
        content.insert(content.end(), block, block + n);
    std::fclose(f);
    return content;
}

// The part files' bytes, made once by the project's own writers.
const std::map<std::string, bytes>& part_files() {
    static const std::map<std::string, bytes> all = [] {
        std::map<std::string, bytes> files;
        for (size_t i = 0; i < parts().size(); ++i) {
            const image& part = parts()[i];
            const std::string path = scratch_dir() + "/" + part_names[i];
            const uint8_t none = 0;
            const uint8_t* pixels = part.pixels != nullptr ? part.pixels : &none;
            const auto writer = part.width == 0 ? write_bmp : write_png;
            if (writer(sys_path::as_given(path), pixels, part.size, part.width, part.height, 4, 0,
                       nullptr, 0) != output_status::written)
                abort();
            files[part_names[i]] = file_bytes(path);
        }
        clear_scratch_dir();
        return files;
    }();
    return all;
}

struct reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool ok() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t field(bool small, bool is_signed) {
        if (small) return is_signed ? uint32_t(int32_t(int8_t(byte()))) : byte();
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};

// Room the harness gives a frame's pixels, and a frame's file (trimmed, or
// written whole with nothing visible); partweld allows up to
// max_canvas_pixels for both, which is more than a fuzzer's memory limit
// and time allow.
constexpr int64_t harness_held_pixels = int64_t(1) << 20;
constexpr int64_t harness_written_pixels = int64_t(1) << 18;

// A rectangle of the canvas plane; the bounding box of two is what
// paste_grow grows a canvas to, whatever their sizes.
struct box {
    int64_t x, y, width, height;
    bool operator==(const box& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

box bounding(const box& a, const box& b) {
    int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    int64_t right = std::max(a.x + a.width, b.x + b.width);
    int64_t bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

bool inside(const box& inner, const box& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

box box_of(const image& img) { return {img.x, img.y, img.width, img.height}; }
box box_of(const canvas_extent& e) { return {e.x, e.y, e.width, e.height}; }

bool any_visible(const image& img) {
    for (uint32_t r = 0; r < img.height; ++r)
        for (uint32_t c = 0; c < img.width; ++c)
            if (img.pixels[size_t(r) * img.stride + c * 4 + 3] != 0) return true;
    return false;
}

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

void check_layout(const image& canvas) {
    if (canvas.bytes_per_pixel != 4 || canvas.stride != stride_for(canvas.width, 4) ||
        uint64_t(canvas.stride) * canvas.height != canvas.size || canvas.pixels == nullptr)
        abort();
}

// What the memory assembly says a frame's file holds.
struct expected_frame {
    bool written = false;       // at least one chip pasted, and not too large
    bool visible = false;
    frame_shown shown;
    image trimmed;              // when visible
};

// One frame chip by chip, every step checked against the model. Chips the
// harness has no room for are left out of the frame.
expected_frame assemble_in_memory(spm_frame& frame, size_t band_bytes) {
    std::vector<spm_chip> kept, pasted;
    frame_canvas canvas = new_frame_canvas(frame.width(), frame.height());
    box extent = {0, 0, frame.width(), frame.height()};
    bool whole_cuts_feasible = true;  // every pasted chip small enough to cut whole
    for (const spm_chip& chip : frame.chips) {
        if (chip.part_index() >= parts().size()) {  // a part not on disk: skipped
            kept.push_back(chip);
            continue;
        }
        const image& part = parts()[chip.part_index()];
        const clipped_cut cut = clip_cut(part.width, part.height, chip.source_x(),
                                         chip.source_y(), chip.source_width(),
                                         chip.source_height(), chip.dest_x(), chip.dest_y());
        // At most the part's pixel count in columns (the row wrap lays its
        // rows end to end) and its height in rows.
        if (uint64_t(cut.width) > uint64_t(part.width) * part.height ||
            cut.height > part.height || cut.width > chip.source_width() ||
            cut.height > chip.source_height() || (cut.width == 0) != (cut.height == 0))
            abort();
        const bool empty = cut.width == 0;
        const box held = box_of(canvas.pixels);
        const box grown = empty ? held : bounding(held, {cut.dest_x, cut.dest_y, cut.width,
                                                         cut.height});
        const bool declared_too_large = too_large(chip.source_width(), chip.source_height());
        const bool growth_too_large =
            !empty && too_large(uint64_t(grown.width), uint64_t(grown.height));
        if (!declared_too_large && !growth_too_large &&
            grown.width * grown.height > harness_held_pixels)
            continue;  // legitimate, but more than the harness's memory
        kept.push_back(chip);

        const uint8_t* before = canvas.pixels.pixels;
        const paste_outcome outcome = paste_chip_onto(canvas, part, chip, band_bytes);
        const paste_outcome expected = declared_too_large ? paste_outcome::rectangle_too_large
                                       : growth_too_large ? paste_outcome::canvas_too_large
                                                          : paste_outcome::pasted;
        if (outcome != expected) abort();
        check_layout(canvas.pixels);
        if (outcome != paste_outcome::pasted) {
            if (canvas.pixels.pixels != before || !(box_of(canvas.pixels) == held) ||
                !(box_of(canvas.extent) == extent))
                abort();
            continue;
        }
        // The whole declared rectangle grows the extent, as paste_grow grows
        // a canvas for it; the pixels grow for the clipped piece only.
        extent = bounding(extent, {chip.dest_x(), chip.dest_y(), chip.source_width(),
                                   chip.source_height()});
        if (!(box_of(canvas.extent) == extent) || !(box_of(canvas.pixels) == grown) ||
            (empty && canvas.pixels.pixels != before) || !inside(grown, extent))
            abort();
        pasted.push_back(chip);
        if (chip.source_width() > 256 || chip.source_height() > 256 || chip.dest_x() < -512 ||
            chip.dest_x() > 512 || chip.dest_y() < -512 || chip.dest_y() > 512)
            whole_cuts_feasible = false;
    }
    frame.chips = kept;

    expected_frame result;
    result.shown = shown_part(canvas);
    result.visible = result.shown.visible;
    result.written = !pasted.empty() && !too_large(uint64_t(result.shown.width),
                                                   uint64_t(result.shown.height));
    if (result.visible) {
        canvas.pixels.trim();
        check_layout(canvas.pixels);
        if (result.shown.width != canvas.pixels.width ||
            result.shown.height != canvas.pixels.height)
            abort();
        result.trimmed = std::move(canvas.pixels);
    } else if (!all_zero(canvas.pixels.pixels, canvas.pixels.size) ||
               !(box{result.shown.x, result.shown.y, result.shown.width, result.shown.height} ==
                 extent)) {
        abort();  // nothing visible: all of it 0, and shown whole
    }
    if (!whole_cuts_feasible) return result;

    // The same frame the unclipped way: whole rectangles cut and pasted.
    image reference(frame.width(), frame.height(), 4);
    for (const spm_chip& chip : pasted) {
        image piece = parts()[chip.part_index()].crop_region(
            chip.source_x(), chip.source_y(), chip.source_width(), chip.source_height(),
            CROP_FROM_TOP);
        paste_grow(reference.pixels, reference.size, reference.width, reference.height, 4,
                   reference.x, reference.y, piece.pixels, piece.width, piece.height, 4,
                   chip.dest_x(), chip.dest_y());
        reference.stride = stride_for(reference.width, 4);
    }
    const bool reference_visible = any_visible(reference);
    if (reference_visible != result.visible) abort();
    pixel_box visible_box;
    if (reference_visible) {
        // Where the visible box lies in canvas space (the offsets line).
        if (!trim_box(reference, visible_box) ||
            result.shown.x != reference.x + int64_t(visible_box.column) ||
            result.shown.y != reference.y + int64_t(reference.height) - visible_box.row -
                                  visible_box.height)
            abort();
    }
    reference.trim();
    if (result.visible) {
        const image& got = result.trimmed;
        if (got.width != reference.width || got.height != reference.height ||
            got.size != reference.size ||
            std::memcmp(got.pixels, reference.pixels, reference.size) != 0)
            abort();
    } else if (!(box_of(reference) == extent) ||
               !all_zero(reference.pixels, reference.size)) {
        abort();  // the whole canvas, at its origin, and nothing in it
    }
    return result;
}

// The fatal-exit path made an exception, and standard error caught in a
// string: the assembler's messages are part of what the paths must agree on.
struct run_outcome {
    std::string messages;
    bool fatal = false;
    assembly_counts counts;
    std::map<std::string, bytes> files;  // everything the run left, parts included
};

struct path_config {
    unsigned workers;
    bool shortcuts;  // the direct paste and blend_rect's shortcut
};

run_outcome run_assembler(const spm_description& description, bool png,
                          const path_config& config) {
    clear_scratch_dir();
    for (const auto& part : part_files()) {
        std::ofstream out(part.first, std::ios::binary);
        out.write(reinterpret_cast<const char*>(part.second.data()),
                  std::streamsize(part.second.size()));
    }
    set_direct_chip_paste(config.shortcuts);
    set_transparent_shortcut(config.shortcuts);
    run_outcome outcome;
    char* text = nullptr;
    size_t length = 0;
    FILE* captured = open_memstream(&text, &length);
    FILE* saved_err = stderr;
    stderr = captured;
    const fatal_exit_handler previous = set_fatal_exit_handler(throw_on_fatal_exit);
    try {
        consumed_part_mover mover("used");
        ordered_work workers(config.workers, frames_in_flight_budget);
        frame_outputs outputs;
        outputs.extension = png ? ".png" : ".bmp";
        outputs.offsets = true;
        assemble_description(description, sys_path("res.assets"), 0, mover, outputs,
                             &outcome.counts, &workers);
    } catch (const fatal_exit_called&) {
        outcome.fatal = true;
    }
    set_fatal_exit_handler(previous);
    stderr = saved_err;
    fclose(captured);
    outcome.messages.assign(text, length);
    free(text);
    set_direct_chip_paste(true);
    set_transparent_shortcut(true);
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        if (entry.is_regular_file())
            outcome.files[entry.path().generic_string()] = file_bytes(entry.path().string());
    return outcome;
}

bool same(const run_outcome& a, const run_outcome& b) {
    return a.messages == b.messages && a.fatal == b.fatal &&
           a.counts.frames_written == b.counts.frames_written &&
           a.counts.frames_skipped == b.counts.frames_skipped && a.files == b.files;
}

uint32_t load_u32(const bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The plain path's files against the memory assembly: which frames exist,
// their BMP bytes, and the offsets file.
void check_files(const run_outcome& plain, const spm_description& description,
                 const std::vector<expected_frame>& frames, bool png) {
    if (plain.fatal) abort();
    std::vector<frame_placement> placements;
    for (size_t f = 0; f < frames.size(); ++f) {
        const expected_frame& want = frames[f];
        const std::string file = "s+00" + std::to_string(f) + (png ? ".png" : ".bmp");
        const auto found = plain.files.find("./merged/" + file);
        // PNG has no picture without pixels: such a frame is refused.
        const bool has_form = !png || (want.shown.width != 0 && want.shown.height != 0);
        if ((found != plain.files.end()) != (want.written && has_form)) abort();
        if (found == plain.files.end()) continue;
        frame_placement placed;
        placed.file = file;
        placed.x = want.shown.x;
        placed.y = want.shown.y;
        placed.width = uint32_t(want.shown.width);
        placed.height = uint32_t(want.shown.height);
        placed.frame_width = description.frames[f].width();
        placed.frame_height = description.frames[f].height();
        placements.push_back(placed);
        if (png) continue;
        const bytes& got = found->second;
        const size_t pixel_bytes = size_t(want.shown.width) * want.shown.height * 4;
        if (got.size() != 54 + pixel_bytes || load_u32(got, 18) != want.shown.width ||
            load_u32(got, 22) != want.shown.height)
            abort();
        if (want.visible ? std::memcmp(got.data() + 54, want.trimmed.pixels, pixel_bytes) != 0
                         : !all_zero(got.data() + 54, pixel_bytes))
            abort();
    }
    const auto offsets = plain.files.find("./merged/s.offsets.tsv");
    if ((offsets != plain.files.end()) != !placements.empty()) abort();
    if (placements.empty()) return;
    const std::string want = frame_offsets_text(placements);
    if (offsets->second != bytes(want.begin(), want.end())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    part_files();  // made before the run changes directory
    reader in{data, size};
    const uint8_t first = in.byte(), second = in.byte();
    static const size_t band_choices[] = {paste_band_bytes, 1, 48, 1024};
    const size_t band_bytes = band_choices[first >> 6];
    const bool png = (second & 64) != 0;
    const bool copy_cuts = (second & 128) != 0;

    spm_description description;
    description.sheet_name = "s.png";
    description.part_names = part_names;
    description.frames.emplace_back();
    description.frames.back().values[1] = first % 64;
    description.frames.back().values[2] = second % 64;
    size_t chips = 0;
    while (in.ok() && chips < 16) {
        uint8_t mode = in.byte();
        if (mode & 64) {
            uint8_t width = in.byte(), height = in.byte();
            if (description.frames.size() == 4) break;
            description.frames.emplace_back();
            description.frames.back().values[1] = width % 64;
            description.frames.back().values[2] = height % 64;
        }
        spm_chip chip;
        chip.values[0] = int32_t(in.byte() % part_names.size());
        chip.values[7] = int32_t(in.field(mode & 1, false));
        chip.values[8] = int32_t(in.field(mode & 2, false));
        chip.values[9] = int32_t(in.field(mode & 4, false));
        chip.values[10] = int32_t(in.field(mode & 8, false));
        chip.values[1] = int32_t(in.field(mode & 16, true));
        chip.values[2] = int32_t(in.field(mode & 32, true));
        if (description.frames.back().chips.size() == 8) continue;
        description.frames.back().chips.push_back(chip);
        ++chips;
    }

    set_direct_chip_paste(!copy_cuts);
    std::vector<expected_frame> frames;
    bool small_files = true;  // every frame's file small enough to write four times
    for (spm_frame& frame : description.frames) {
        frames.push_back(assemble_in_memory(frame, band_bytes));
        const expected_frame& f = frames.back();
        if (f.written && f.shown.width * f.shown.height > harness_written_pixels)
            small_files = false;
    }
    set_direct_chip_paste(true);
    if (!small_files) return 0;

    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) abort();
    if (chdir(scratch_dir().c_str()) != 0) abort();
    // Against the plain path, one fast one per input (each run of the
    // assembler costs about a millisecond, with threads more): the shortcuts
    // alone, worker threads with them, and worker threads alone.
    static const path_config plain = {0, false};
    static const path_config fast[] = {{0, true}, {2, true}, {3, false}};
    const run_outcome reference = run_assembler(description, png, plain);
    check_files(reference, description, frames, png);
    if (!same(run_assembler(description, png, fast[size % 3]), reference)) abort();
    clear_scratch_dir();
    if (chdir(previous) != 0) abort();
    return 0;
}
