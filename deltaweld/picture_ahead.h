// A picture of a list line read ahead of the line's turn, on any thread, and
// how the line takes it in its turn: only when the name's lookup now finds
// the same file, unchanged since it was read (an earlier line's output may
// take the place of a picture read ahead).
#pragma once

#include <cstdint>

#include "common/image.h"
#include "common/platform/platform.h"

struct picture_ahead {
    bool ok = false;
    data_name name;  // as the line names it
    sys_path file;   // what the lookup found
    platform::file_state state;
    image picture;   // as the PNG reader gave it, not yet widened
};

// The most bytes a picture read ahead may take decoded; larger ones are read
// in their turn.
constexpr uint64_t picture_ahead_most_bytes = uint64_t(32) << 20;

// Reads the picture the name finds, when it is a PNG file that can be read
// without a word (see read_png_quietly); prints nothing, never ends the run.
picture_ahead read_picture_ahead(const data_name& name);

// Moves the picture into out when it was read ahead for this name and the
// lookup now finds that same file, unchanged (file, with the position x, y
// its name carries); false otherwise, when the caller loads it itself.
bool take_picture_ahead(picture_ahead& ahead, const data_name& name, const sys_path& file,
                        int32_t x, int32_t y, image& out);
