// Reading and unpacking one stored entry: the part of an entry's handling
// that neither prints nor touches the file system beyond reading the
// archive, so that it may run on any thread.
#pragma once

#include <cstdint>

#include "packsplit/buffer_pool.h"
#include "packsplit/entry_content.h"

struct loaded_entry {
    bool read_in_full = false;  // false: the content is empty, nothing was unpacked
    // A stored body that is written as it stands is not read here: its
    // content lies at copy_position of the archive, and is copied from there
    // to the output (content.size bytes; content.data stays null).
    bool copy = false;
    uint64_t copy_position = 0;
    entry_content content;
    uint64_t held = 0;  // bytes of memory the content keeps until it is released
};

// Loads the length bytes at position of fd (read with absolute reads: the
// descriptor's position neither matters nor moves). With a pool, the
// buffers come from it and every one the content does not keep goes back.
loaded_entry load_entry(int fd, uint64_t position, uint32_t length, buffer_pool* pool = nullptr);

// The most memory load_entry holds at once for that entry: the stored bytes,
// plus the decoded ones for a compressed body, nothing for one it leaves in
// the archive to copy. Found from the entry's first bytes (one read of at
// most 17); an entry that will turn out damaged costs no more than its stored
// bytes.
uint64_t load_cost(int fd, uint64_t position, uint32_t length);
