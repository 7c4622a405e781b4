// Reading and unpacking one stored entry: the part of an entry's handling
// that neither prints nor touches the file system beyond reading the
// archive, so that it may run on any thread.
#pragma once

#include <cstdint>

#include "packsplit/entry_content.h"

struct loaded_entry {
    bool read_in_full = false;  // false: the content is empty, nothing was unpacked
    entry_content content;
    uint64_t held = 0;  // bytes of memory the content keeps until it is released
};

// Reads the length bytes at position of fd (an absolute read: the
// descriptor's position neither matters nor moves) and unpacks them.
loaded_entry load_entry(int fd, uint64_t position, uint32_t length);

// The most memory load_entry holds at once for that entry: the stored bytes,
// plus the decoded ones for a compressed body. Found from the entry's block
// header (one read of at most 9 bytes); an entry that will turn out damaged
// costs no more than its stored bytes.
uint64_t load_cost(int fd, uint64_t position, uint32_t length);
