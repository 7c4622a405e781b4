// Where each written frame lies on its canvas, so that trimmed frames can be
// put back in line: merged/STEM.offsets.tsv beside a sheet's frames
// (partweld --offsets).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "partweld/frame_canvas.h"
#include "common/output_file.h"

struct frame_placement {
    std::string file;  // the written image's file name, without its directory
    // Top-left corner of the written image in the frame's canvas space: the
    // origin is the canvas's top-left corner as created, negative where
    // chips grew the canvas to the left or up.
    int64_t x = 0;
    int64_t y = 0;
    uint32_t width = 0;  // of the written image
    uint32_t height = 0;
    uint32_t frame_width = 0;  // as the frame declares it
    uint32_t frame_height = 0;
};

// The placement of what the frame's file shows (its visible pixels, or its
// whole extent when none is visible); the frame's file is at most
// max_canvas_pixels, so its size fits.
frame_placement placement_of(const frame_shown& shown, const std::string& file,
                             uint32_t frame_width, uint32_t frame_height);

// The file's text: a header line, then one tab-separated line per frame,
// its name shown as messages show names (UTF-8, control bytes as \xNN).
std::string frame_offsets_text(const std::vector<frame_placement>& frames);

// Writes that text as an output_file at path.
output_status write_frame_offsets(const sys_path& path,
                                  const std::vector<frame_placement>& frames);
