/*
 * A file's state is sampled before the read, after it and again when the line takes the picture;
 * all three must agree. Early returns leave ok false, which makes the later take fail.
 */
#include "deltaweld/picture_ahead.h"

#include <utility>

#include "common/image_files.h"
#include "common/png/png_reader.h"

picture_ahead read_picture_ahead(const data_name& name) {
    picture_ahead r;
    r.name = name;
    // No position is asked for here; take_picture_ahead gets x and y from its caller.
    r.file = find_image_file(name, nullptr, nullptr);
    platform::file_state before, after;
    if (!platform::state_of(r.file, before)) return r;
    image& p = r.picture;
    if (!read_png_quietly(r.file, picture_ahead_most_bytes, &p.pixels, &p.size, &p.width,
                          &p.height, &p.bytes_per_pixel, &p.stride))
        return r;
    // Taken only when the file read is the one looked at, unchanged while it
    // was read.
    r.ok = platform::state_of(r.file, after) && after == before;
    r.state = before;
    return r;
}

bool take_picture_ahead(picture_ahead& ahead, const data_name& name, const sys_path& file,
                        int32_t x, int32_t y, image& out) {
    if (!ahead.ok || ahead.name != name) return false;
    platform::file_state now;
    if (file != ahead.file || !platform::state_of(file, now) || !(now == ahead.state)) return false;
    // The pixels are moved out next, so a second take of the same picture must fail.
    ahead.ok = false;
    out = std::move(ahead.picture);
    out.name = file;
    out.x = x;
    out.y = y;
    return true;
}
