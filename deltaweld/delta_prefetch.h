// The next line's delta decoded on a thread of its own while the current
// line is made: in a list whose lines share their bases, decoding the
// deltas is most of what is left of a line's time.
#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "common/image.h"
#include "common/platform/platform.h"
#include "deltaweld/picture_ahead.h"

class delta_prefetch {
public:
    delta_prefetch() = default;
    // Waits for a decode still running.
    ~delta_prefetch();
    delta_prefetch(const delta_prefetch&) = delete;
    delta_prefetch& operator=(const delta_prefetch&) = delete;

    // Starts reading the delta that a list line names, when it is a PNG
    // file that can be read without a word (see read_png_quietly); what was
    // read ahead before is dropped.
    void start(const std::string& line, bool utf8_names);

    // The delta named delta_name, as the PNG reader gave it, when the one
    // read ahead is that name, the name's lookup now finds the same file
    // (file, found with the position x, y in its name), and the file has not
    // changed since (device, inode, size, modification time): earlier lines'
    // outputs can change what a name finds. false otherwise; the caller then
    // loads the delta itself.
    bool take(const data_name& delta_name, const sys_path& file, int32_t x, int32_t y,
              image& delta);

    // Waits until the delta being read ahead, if any, is read.
    void wait() const;

private:
    data_name delta_name_;
    std::future<picture_ahead> pending_;
};

// The most bytes a delta read ahead may take decoded; larger ones are read
// in their turn, cut to their base first.
constexpr uint64_t delta_prefetch_most_bytes = picture_ahead_most_bytes;

// Whether pictures are read ahead at all (they are unless told otherwise),
// for the whole process: lets tests compare a run with and without, and
// benchmarks time both.
void set_delta_prefetch(bool on);
bool delta_prefetch_on();
