#include "deltaweld/outputs_ahead.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "common/fatal.h"
#include "common/image_files.h"
#include "common/message_text.h"
#include "common/output_file.h"
#include "common/path_helpers.h"
#include "common/platform/platform.h"
#include "common/png/png_writer.h"
#include "deltaweld/line_outputs.h"

namespace {

// Results written ahead and waiting for their turn hold at most this much
// (or are one result); each worker runs at most two results ahead.
constexpr uint64_t results_ahead_budget = uint64_t(64) << 20;
constexpr size_t most_waiting_per_worker = 1;

// The result's file into out, as the registered writer of its type writes
// it; false when PNG cannot hold the picture (said in its turn instead).
bool write_result_to(output_file& out, const image& r, bool png) {
    if (png) {
        if (!png_can_hold(r.width, r.height, r.bytes_per_pixel)) return false;
        return write_png_to(out, r.pixels, r.size, r.width, r.height, r.bytes_per_pixel, 0, true, 1);
    }
    write_bmp_to(out, r.pixels, r.size, r.width, r.height, r.bytes_per_pixel, r.palette_count,
                 &r.palette[0][0], 0);
    return true;
}

// Whether the writer the registry has for the run's outputs is the one
// write_result_to stands for (tests put others in its place).
bool writes_as_registered(bool png) {
    const image_writer registered = codec_registry::instance().find_writer(png ? "png" : "bitmap");
    return registered == (png ? image_writer(write_png) : image_writer(write_bmp));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The file part of a data name less its extension, up to its first byte
// that is not ASCII: every form of the name on disk starts with these bytes.
std::string ascii_lookup_prefix(const data_name& name) {
    const data_name stem = without_extension(name);
    size_t start = stem.bytes.find_last_of("/\\");
    start = start == std::string::npos ? 0 : start + 1;
    std::string prefix;
    for (size_t i = start; i < stem.bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(stem.bytes[i]);
        if (c >= 0x80) break;
        prefix += ascii_lower(char(c));
    }
    return prefix;
}

bool starts_with_folded(const std::string& name, const std::string& prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(name[i]) != prefix[i]) return false;
    return true;
}

}  // namespace

outputs_ahead::outputs_ahead(const command_line& options, unsigned workers)
    : options_(options),
      gate_(most_waiting_per_worker * workers + 1),
      work_(workers, results_ahead_budget, unsigned(most_waiting_per_worker)) {}

outputs_ahead::~outputs_ahead() {
    // Leaving through an exception: what waits is dropped, as a one-thread
    // run would not have written it either.
    work_.discard_pending();
}

void outputs_ahead::settle() {
    work_.drain();
    pending_names_.clear();
}

bool outputs_ahead::may_be_found_by(const data_name& name) const {
    const std::string prefix = ascii_lookup_prefix(name);
    for (const std::string& pending : pending_names_)
        if (starts_with_folded(pending, prefix)) return true;
    return false;
}

void outputs_ahead::settle_before_lookups(const data_name& first, const data_name& second) {
    if (!pending_names_.empty() && (may_be_found_by(first) || may_be_found_by(second))) settle();
}

void outputs_ahead::deliver(image result, const sys_path& output) {
    const bool png = options_.png;
    // A directory to make, a picture PNG cannot hold (said now), a writer
    // of the tests' own: written in its turn, after everything before it.
    const bool parent_ready =
        options_.output_dir.empty() || platform::is_directory(output.directory_part());
    if (!parent_ready || !writes_as_registered(png) ||
        (png && !png_can_hold(result.width, result.height, result.bytes_per_pixel))) {
        settle();
        if (save_line_output(options_, result, output) == output_status::failed) fatal_exit(-1);
        return;
    }

    auto p = std::make_shared<written_result>();
    p->result = std::move(result);
    p->output = output;
    pending_names_.push_back(output.file_name());
    work_.submit_sized(
        p->result.size,
        [this, p, png] {
            if (gate_.enter()) {
                p->written = output_file::open_ahead(p->output);
                if (p->written && write_result_to(*p->written, p->result, png))
                    p->written->close_written();
                else
                    p->written.reset();
                gate_.leave(p->written.get());
            }
            return uint64_t(p->result.size);  // kept until committed, for a write in its turn
        },
        [this, p] {
            pending_names_.pop_front();
            output_status status;
            if (p->written && gate_.may_commit(p->written.get())) {
                status = p->written->commit();
            } else {
                p->written.reset();
                status = write_in_turn(*p);
            }
            p->written.reset();
            p->result = image();
            if (status == output_status::failed) fatal_exit(-1);
        });
}

// A write that fails while results written ahead hold space is done again
// once they are gone, so that it meets the disk a one-thread run meets.
output_status outputs_ahead::write_in_turn(written_result& r) {
    for (bool first = true;; first = false) {
        output_file out(r.output);
        write_result_to(out, r.result, options_.png);  // PNG can hold it: checked when handed over
        if (first && out.failed() && gate_.stop()) {
            out.discard();
            continue;
        }
        return out.commit();
    }
}
