// Builds sprite descriptions in their stored byte form for the partweld
// tests and benchmarks, and small helpers to make their records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "partweld/spm_reader.h"
#include "support/test_helpers.h"

// The description as stored: every string padded to 4 bytes with
// padding_byte, lists as a count and their elements.
bytes build_description(const spm_description& description, uint8_t padding_byte = 0);

// One stored string (length, text, padding).
void append_spm_string(bytes& out, const std::string& text, uint8_t padding_byte = 0);

// A chip cutting a w x h rectangle at (source_x, source_y), counted from the
// part's top, and placing it at (dest_x, dest_y) of the canvas.
spm_chip make_chip(uint32_t part_index, int32_t dest_x, int32_t dest_y, uint32_t source_x,
                   uint32_t source_y, uint32_t width, uint32_t height);

spm_frame make_frame(uint32_t width, uint32_t height, std::vector<spm_chip> chips = {});

spm_description make_description(const std::string& sheet_name,
                                 std::vector<std::string> part_names,
                                 std::vector<spm_frame> frames);
