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
bool delta_prefetch_on() { return prefetch_on.load(); }

delta_prefetch::~delta_prefetch() {
    if (pending_.valid()) pending_.wait();
}

void delta_prefetch::wait() const {
    if (pending_.valid()) pending_.wait();
}

void delta_prefetch::start(const std::string& line, bool utf8_names) {
    if (pending_.valid()) pending_.wait();
    pending_ = std::future<picture_ahead>();
    delta_name_ = data_name();
    // Only the real PNG reader's work can be done ahead: a reader put in its
    // place (a test's, a benchmark's) sees every read in its turn.
    if (!prefetch_on.load() || codec_registry::instance().find_reader("png") != read_png) return;
    const std::vector<std::string> fields = split_fields(line, ",");
    if (fields.size() != 4) return;
    const data_name delta_name = list_name(fields[1], utf8_names);
    if (is_unsafe_name(delta_name)) return;
    try {
        pending_ = std::async(std::launch::async, read_picture_ahead, delta_name);
        delta_name_ = delta_name;
    } catch (const std::system_error&) {
        // No thread to be had: the delta is read in its turn.
    }
}

bool delta_prefetch::take(const data_name& delta_name, const sys_path& file, int32_t x,
                          int32_t y, image& delta) {
    if (!pending_.valid() || delta_name != delta_name_) return false;
    picture_ahead r;
    try {
        r = pending_.get();
    } catch (const std::exception&) {
        return false;  // an allocation that failed ahead may yet succeed now
    }
    return take_picture_ahead(r, delta_name, file, x, y, delta);
}
