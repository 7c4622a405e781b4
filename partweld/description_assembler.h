// Writes the frames of one sprite description as trimmed 32-bit BMP files
// "merged/<sheet stem>+NNN.bmp", assembled from part images found on disk.
#pragma once

#include <cstdint>
#include <string>

#include "partweld/consumed_part_mover.h"
#include "partweld/spm_reader.h"

// resource_path and offset name the description in messages. Every part file
// pasted into a frame is recorded with the mover.
void assemble_description(const spm_description& description, const std::string& resource_path,
                          uint64_t offset, consumed_part_mover& mover);

// Part names searched for on disk so far in this process: one for each
// distinct name of a description, found or not. Lets tests see that chips
// naming a missing part do not search the directory again and again.
uint64_t part_searches_made();
