// Frame assembly on in-memory parts: chips (part, source rectangle,
// destination) cut, grown onto and pasted by paste_chip_onto, then the
// trim, as partweld does per frame, without touching the disk.
//
// Input: frame width and height (one byte each, up to 63; the top two bits
// of the first choose the band size of the paste), then chips. A
// chip is a mode byte, a part byte and six fields: source x, y, width,
// height, destination x, y. Bit k of the mode makes field k one byte (small,
// destinations signed), else it is four bytes little-endian.
//
// Checked: the canvas after each chip is exactly the box of the canvas
// before and the clipped piece (or unchanged for a cut without part pixels
// or a refused chip), the clipped piece is no larger than its part, and,
// where the declared rectangles are small enough to cut whole, the frame is
// the one that cutting and pasting whole rectangles gives.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/image.h"
#include "common/paste_grow.h"
#include "partweld/chip_paste.h"

namespace {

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

const std::vector<image>& parts() {
    static const std::vector<image> all = {make_part(4, 3, 10, false), make_part(1, 1, 20, false),
                                           make_part(3, 5, 30, false), make_part(7, 2, 40, false),
                                           make_part(2, 2, 50, true)};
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

// Room the harness gives a canvas; partweld allows up to max_canvas_pixels,
// which is more than a fuzzer's memory limit.
constexpr int64_t harness_canvas_pixels = int64_t(1) << 22;

struct box {
    int64_t x, y, width, height;
};

box union_of(const image& canvas, const clipped_cut& cut) {
    int64_t left = std::min<int64_t>(canvas.x, cut.dest_x);
    int64_t top = std::min<int64_t>(canvas.y, cut.dest_y);
    int64_t right = std::max<int64_t>(int64_t(canvas.x) + canvas.width, cut.dest_x + cut.width);
    int64_t bottom =
        std::max<int64_t>(int64_t(canvas.y) + canvas.height, cut.dest_y + cut.height);
    return {left, top, right - left, bottom - top};
}

bool any_visible(const image& img) {
    for (uint32_t r = 0; r < img.height; ++r)
        for (uint32_t c = 0; c < img.width; ++c)
            if (img.pixels[size_t(r) * img.stride + c * 4 + 3] != 0) return true;
    return false;
}

void check_layout(const image& canvas) {
    if (canvas.bytes_per_pixel != 4 || canvas.stride != stride_for(canvas.width, 4) ||
        uint64_t(canvas.stride) * canvas.height != canvas.size || canvas.pixels == nullptr)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reader in{data, size};
    uint8_t first = in.byte();
    uint32_t frame_width = first % 64, frame_height = in.byte() % 64;
    static const size_t band_choices[] = {paste_band_bytes, 1, 48, 1024};
    size_t band_bytes = band_choices[first >> 6];
    std::vector<spm_chip> chips;
    while (in.ok() && chips.size() < 8) {
        uint8_t mode = in.byte();
        spm_chip chip;
        chip.values[0] = int32_t(in.byte() % parts().size());
        chip.values[7] = int32_t(in.field(mode & 1, false));
        chip.values[8] = int32_t(in.field(mode & 2, false));
        chip.values[9] = int32_t(in.field(mode & 4, false));
        chip.values[10] = int32_t(in.field(mode & 8, false));
        chip.values[1] = int32_t(in.field(mode & 16, true));
        chip.values[2] = int32_t(in.field(mode & 32, true));
        chips.push_back(chip);
    }

    image canvas(frame_width, frame_height, 4);
    std::vector<spm_chip> pasted;
    bool whole_cuts_feasible = true;  // every pasted chip small enough to cut whole
    for (const spm_chip& chip : chips) {
        const image& part = parts()[chip.part_index()];
        clipped_cut cut = clip_cut(part.width, part.height, chip.source_x(), chip.source_y(),
                                   chip.source_width(), chip.source_height(), chip.dest_x(),
                                   chip.dest_y());
        // At most the part's pixel count in columns (the row wrap lays its
        // rows end to end) and its height in rows.
        if (uint64_t(cut.width) > uint64_t(part.width) * part.height ||
            cut.height > part.height || cut.width > chip.source_width() ||
            cut.height > chip.source_height())
            abort();
        bool empty = cut.width == 0 || cut.height == 0;
        box grown = empty ? box{canvas.x, canvas.y, canvas.width, canvas.height}
                          : union_of(canvas, cut);
        bool declared_too_large = too_large(chip.source_width(), chip.source_height());
        bool growth_too_large = !empty && too_large(uint64_t(grown.width), uint64_t(grown.height));
        if (!declared_too_large && !growth_too_large &&
            grown.width * grown.height > harness_canvas_pixels)
            continue;  // legitimate, but more than the harness's memory

        const uint8_t* before = canvas.pixels;
        uint32_t before_width = canvas.width, before_height = canvas.height;
        paste_outcome outcome = paste_chip_onto(canvas, part, chip, band_bytes);
        paste_outcome expected = declared_too_large ? paste_outcome::rectangle_too_large
                                 : growth_too_large ? paste_outcome::canvas_too_large
                                                    : paste_outcome::pasted;
        if (outcome != expected) abort();
        check_layout(canvas);
        if (outcome != paste_outcome::pasted || empty) {
            if (canvas.pixels != before || canvas.width != before_width ||
                canvas.height != before_height)
                abort();
        } else if (canvas.x != grown.x || canvas.y != grown.y || canvas.width != grown.width ||
                   canvas.height != grown.height) {
            abort();
        }
        if (outcome != paste_outcome::pasted) continue;
        pasted.push_back(chip);
        if (chip.source_width() > 256 || chip.source_height() > 256 || chip.dest_x() < -512 ||
            chip.dest_x() > 512 || chip.dest_y() < -512 || chip.dest_y() > 512)
            whole_cuts_feasible = false;
    }
    canvas.trim();
    check_layout(canvas);
    if (!whole_cuts_feasible) return 0;

    // The same frame the unclipped way: whole rectangles cut and pasted.
    image reference(frame_width, frame_height, 4);
    for (const spm_chip& chip : pasted) {
        image piece = parts()[chip.part_index()].crop_region(
            chip.source_x(), chip.source_y(), chip.source_width(), chip.source_height(),
            CROP_FROM_TOP);
        paste_grow(reference.pixels, reference.size, reference.width, reference.height, 4,
                   reference.x, reference.y, piece.pixels, piece.width, piece.height, 4,
                   chip.dest_x(), chip.dest_y());
        reference.stride = stride_for(reference.width, 4);
    }
    reference.trim();
    if (any_visible(reference)) {
        if (canvas.width != reference.width || canvas.height != reference.height ||
            canvas.size != reference.size ||
            std::memcmp(canvas.pixels, reference.pixels, reference.size) != 0)
            abort();
    } else if (any_visible(canvas) || canvas.width > reference.width ||
               canvas.height > reference.height) {
        // Nothing visible: both keep their untrimmed canvas, the clipped one
        // no larger.
        abort();
    }
    return 0;
}
