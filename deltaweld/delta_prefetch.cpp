#include "deltaweld/delta_prefetch.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "common/codec_registry.h"
#include "common/image_files.h"
#include "common/png/png_reader.h"
#include "common/safe_names.h"
#include "deltaweld/list_reader.h"

namespace {
std::atomic<bool> prefetch_on{true};
}  // namespace

void set_delta_prefetch(bool on) { prefetch_on.store(on); }

delta_prefetch::~delta_prefetch() {
    if (pending_.valid()) pending_.wait();
}

delta_prefetch::read_ahead delta_prefetch::read(data_name delta_name) {
    read_ahead r;
    r.file = find_image_file(delta_name, nullptr, nullptr);
    platform::file_state before, after;
    if (!platform::state_of(r.file, before)) return r;
    image& p = r.picture;
    if (!read_png_quietly(r.file, delta_prefetch_most_bytes, &p.pixels, &p.size, &p.width,
                          &p.height, &p.bytes_per_pixel, &p.stride))
        return r;
    // Taken only when the file read is the one looked at, unchanged while it
    // was read.
    r.ok = platform::state_of(r.file, after) && after == before;
    r.state = before;
    return r;
}

void delta_prefetch::wait() const {
    if (pending_.valid()) pending_.wait();
}

void delta_prefetch::start(const std::string& line, bool utf8_names) {
    if (pending_.valid()) pending_.wait();
    pending_ = std::future<read_ahead>();
    delta_name_ = data_name();
    // Only the real PNG reader's work can be done ahead: a reader put in its
    // place (a test's, a benchmark's) sees every read in its turn.
    if (!prefetch_on.load() || codec_registry::instance().find_reader("png") != read_png) return;
    const std::vector<std::string> fields = split_fields(line, ",");
    if (fields.size() != 4) return;
    const data_name delta_name = list_name(fields[1], utf8_names);
    if (is_unsafe_name(delta_name)) return;
    try {
        pending_ = std::async(std::launch::async, read, delta_name);
        delta_name_ = delta_name;
    } catch (const std::system_error&) {
        // No thread to be had: the delta is read in its turn.
    }
}

bool delta_prefetch::take(const data_name& delta_name, const sys_path& file, int32_t x,
                          int32_t y, image& delta) {
    if (!pending_.valid() || delta_name != delta_name_) return false;
    read_ahead r;
    try {
        r = pending_.get();
    } catch (const std::exception&) {
        return false;  // an allocation that failed ahead may yet succeed now
    }
    if (!r.ok) return false;
    platform::file_state now;
    if (file != r.file || !platform::state_of(file, now) || !(now == r.state)) return false;
    delta = std::move(r.picture);
    delta.name = file;
    delta.x = x;
    delta.y = y;
    return true;
}
