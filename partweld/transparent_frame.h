// Frames with no visible pixel are written whole, at their extent, and all
// their bytes are 0: written as such, without a buffer of the frame's size,
// so that a frame that is large but holds nothing costs no memory.
#pragma once

#include <cstdint>

#include "common/output_file.h"
#include "common/platform/sys_path.h"

// A width x height 32-bit BMP whose pixels are all 0: byte for byte what
// write_bmp_to writes for a zero-filled buffer of that size. At most 2^30
// bytes of pixels (the frames are limited well below).
void write_transparent_bmp_to(output_file& out, uint32_t width, uint32_t height);

// The same as a file at path, in the format its extension names, as
// save_image would write a zero-filled record of that size.
output_status save_transparent_frame(const sys_path& path, uint32_t width, uint32_t height);
