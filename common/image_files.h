// Loading and saving image records through the codec registry, and finding
// the file that holds a requested picture ("+x%dy%d" position suffixes,
// other extensions).
#pragma once

#include <cstdint>
#include <string>

#include "common/image.h"
#include "common/output_file.h"
#include "common/platform/data_name.h"
#include "common/platform/sys_path.h"

// A rectangle in a picture's own coordinates: columns from the left, rows
// from the top. It may reach past any edge of the picture.
struct picture_rect {
    int64_t x = 0;
    int64_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Fills target (or a new image the caller owns, when target is null) from
// the file that find_image_file resolves name to; the reader is chosen by the file's
// first bytes. Ends the process on an unreadable file or unknown type.
//
// With a clip, only the picture's pixels inside it are kept: the record is
// cut as soon as the reader returns, before it is widened, so a large
// picture of which little is needed never exists at a wider depth. On
// return clip is the part of the picture that was kept (0 x 0 at (0, 0) when
// none was, and the record then has no pixels). Name, position and colour
// table stay the file's; every kept byte is what the whole load gives there.
image* load_image(const data_name& name, image* target, picture_rect* clip = nullptr);

// What load_image does with a picture once the reader of that type name
// ("png", "bitmap") has filled the record: the clip, and the widening to 3
// or 4 bytes a pixel. For a picture read some other way, as load_image
// would have read it.
void finish_loaded_picture(image& picture, const std::string& type, picture_rect* clip);

// Writes the record with the writer chosen by the lowered extension of path,
// and tells what became of the file (the writer reported any failure).
output_status save_image(const image& img, const sys_path& path);

// Resolves a requested name, relative to the current directory, to a file
// on disk; x and y (each may be null) receive the position the found name
// carries. When nothing is found, the name itself (which cannot be opened).
sys_path find_image_file(const data_name& name, int32_t* x, int32_t* y);

// Looks for a file named base + "+x" + anything, then base itself, then
// base + "." + anything (every byte of base literal, "*" and "?" included),
// in the directory base's directory part names; returns that directory
// joined with the found name, or an empty path (x and y untouched) when none
// matches.
sys_path find_positioned_file(const data_name& base, int32_t* x, int32_t* y);
