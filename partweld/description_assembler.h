// Writes the frames of one sprite description as trimmed 32-bit BMP files
// "merged/<sheet stem>+NNN.bmp", assembled from part images found on disk.
#pragma once

#include <cstdint>
#include <string>

#include "common/ordered_work.h"
#include "common/write_ahead.h"
#include "common/platform/sys_path.h"
#include "partweld/consumed_part_mover.h"
#include "partweld/spm_reader.h"

// Where and how the frames are written (the run's options).
struct frame_outputs {
    sys_path output_dir;                 // "merged" is made below it (-o DIR)
    const char* extension = ".bmp";      // of every frame file
    bool offsets = false;                // write merged/STEM.offsets.tsv too
    write_ahead_gate* gate = nullptr;    // frames written ahead by the workers
    // A part that cannot be read (said as its reader says it) skips the
    // chips that name it instead of ending the run (-k).
    bool keep_going = false;
};

// What became of the frames, added up over the descriptions of a run.
struct assembly_counts {
    uint64_t frames_written = 0;
    uint64_t frames_skipped = 0;        // frames that gave no file
    uint64_t descriptions_skipped = 0;  // refused whole (unsafe sheet name)
    uint64_t parts_not_read = 0;        // with keep_going: parts that could not be read
};

// Bytes that frames composed ahead of the one being written may hold at once
// (by their composing cost; a frame alone may hold more).
constexpr uint64_t frames_in_flight_budget = uint64_t(32) << 20;

// resource_path and offset name the description in messages. Every part file
// pasted into a frame is recorded with the mover. With frame_workers, frames
// whose parts are decoded already are composed on its threads while earlier
// ones are written; messages, files and counts are those of a run without.
// Every frame is written when it returns.
void assemble_description(const spm_description& description, const sys_path& resource_path,
                          uint64_t offset, consumed_part_mover& mover,
                          const frame_outputs& outputs = frame_outputs(),
                          assembly_counts* counts = nullptr,
                          ordered_work* frame_workers = nullptr);

// Part names searched for on disk so far in this process: one for each
// distinct name of a description, found or not. Lets tests see that chips
// naming a missing part do not search the directory again and again.
uint64_t part_searches_made();
