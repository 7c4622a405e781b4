#include "packsplit/packsplit_run.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "common/command_line.h"
#include "common/fatal.h"
#include "common/message_text.h"
#include "common/output_file.h"
#include "common/output_report.h"
#include "common/platform/platform.h"
#include "common/png/png_writer.h"
#include "common/safe_names.h"
#include "common/worker_count.h"
#include "common/write_ahead.h"
#include "packsplit/archive_listing.h"
#include "packsplit/archive_toc.h"
#include "packsplit/entry_content.h"
#include "packsplit/entry_names.h"
#include "packsplit/entry_pipeline.h"
#include "packsplit/toc_records.h"

namespace {

struct archive_view {
    const sys_path& path;
    int fd;
    uint64_t file_size;
    uint64_t data_base;  // file offset of the data area
};

void report_entry(const archive_view& archive, const std::string& name, const char* why) {
    std::fprintf(stderr, "%s: entry %s: %s, skipped\n", shown_in_message(archive.path).c_str(),
                 shown_in_message(name).c_str(), why);
}

// How an entry's bytes went into its output.
enum class fill_result {
    filled,        // everything written (a write may have failed: commit says)
    source_short,  // the archive ended early: not to be committed
    abandoned,     // given up, said by the filler: not to be committed
};
using entry_filler = std::function<fill_result(output_file&)>;

// Writes an entry in its turn. An output that cannot be created ends the
// run; one that cannot be written in full, or that would replace the archive
// itself, is reported, and the run goes on (returns false). A write that
// fails while outputs written ahead of their turn hold space is done again
// once they are gone, so that it meets the disk a one-thread run meets.
bool write_in_turn(const archive_view& archive, const std::string& entry_name,
                   const sys_path& target, write_ahead_gate& gate, const entry_filler& fill) {
    for (bool first = true;; first = false) {
        output_file out(target);
        const fill_result result = fill(out);
        if (result == fill_result::source_short) {
            report_entry(archive, entry_name, "could not be read in full");
            return false;
        }
        if (result == fill_result::abandoned) return false;
        if (first && out.failed() && gate.stop()) {
            out.discard();
            continue;
        }
        return out.commit() == output_status::written;
    }
}

// The bytes of a plain or copied entry into out.
fill_result fill_entry(const archive_view& archive, const loaded_entry& loaded, output_file& out) {
    out.expect_size(loaded.content.size);
    if (loaded.copy && !out.copy_from(archive.fd, loaded.copy_position, loaded.content.size))
        return fill_result::source_short;
    if (!loaded.copy) out.write(loaded.content.data, loaded.content.size);
    return fill_result::filled;
}

// The part of a record's handling that prints nothing and writes nothing:
// reads the record at r, converts its name and finds where its bytes lie.
// Returns false when the TOC has no record at r.
bool plan_entry(const archive_view& archive, const uint8_t* toc, size_t toc_size, size_t& r,
                entry_job& job) {
    if (r >= toc_size) return false;
    job.record_position = r;
    if (!read_toc_record(toc, toc_size, r, job.record)) {
        job.ends_run = true;
        return true;
    }
    r += job.record.record_length;
    const toc_record& record = job.record;
    job.name = entry_name_from_record(record.name);
    job.refusal = entry_refusal(job.name, record, archive.file_size - archive.data_base);
    job.needs_load = job.refusal == nullptr;
    job.position = archive.data_base + record.start;
    return true;
}

// On a worker, after the load: writes an entry (its bytes, or its raw
// picture as BMP or PNG) into a temporary file ahead of its turn, so that
// the writing and encoding of many entries goes on at once; finish then only
// commits it. Anything that would be said or
// refused is left to finish, which opens the output again in its turn.
void prepare_entry(const archive_view& archive, entry_job& job, const command_line& options,
                   write_ahead_gate& gate) {
    const loaded_entry& loaded = job.loaded;
    if (job.refusal || !loaded.read_in_full || loaded.content.damage) return;
    uint32_t width, height;
    const bool picture =
        !loaded.copy && is_raw_picture(loaded.content.data, loaded.content.size, width, height);
    // A picture PNG cannot hold is said in its turn.
    if (picture && options.png && !png_can_hold(width, height, 4)) return;
    if (!gate.enter()) return;
    std::unique_ptr<output_file> out = output_file::open_ahead(
        below_output_dir(options, picture ? job.name + picture_extension(options) : job.name));
    if (out && picture) {
        const uint8_t* pixels = loaded.content.data + 16;
        const uint32_t bytes = loaded.content.size - 16;
        if (!options.png)
            write_bmp_to(*out, pixels, bytes, width, height, 4, 0, nullptr, BMP_SWAP_RED_BLUE);
        else if (!write_png_to(*out, pixels, bytes, width, height, 4, BMP_SWAP_RED_BLUE, true))
            out.reset();  // libpng's refusal is said in its turn
        if (out) {
            out->close_written();
            job.output = std::move(out);
        }
    } else if (out) {
        if (fill_entry(archive, loaded, *out) == fill_result::filled) {
            out->close_written();
            job.output = std::move(out);
        } else {
            job.copy_source_short = true;
        }
    }
    gate.leave(job.output.get());
}

// Reports or writes one planned entry. Returns false when the entry was
// reported and skipped.
bool finish_entry(const archive_view& archive, entry_job& job, const command_line& options,
                  write_ahead_gate& gate) {
    if (job.ends_run)
        damaged_toc(archive.path, job.record_position);
    const std::string& name = job.name;
    if (job.refusal) {
        report_entry(archive, name, job.refusal);
        return false;
    }
    if (!job.loaded.read_in_full) {
        report_entry(archive, name, "could not be read in full");
        return false;
    }
    const entry_content& content = job.loaded.content;
    if (content.damage) {
        report_entry(archive, name, content.damage);
        return false;
    }
    if (job.copy_source_short) {
        report_entry(archive, name, "could not be read in full");
        return false;
    }
    if (job.output) {
        if (gate.may_commit(job.output.get())) return job.output->commit() == output_status::written;
        job.output.reset();
        // The unpacked bytes went once they were written ahead: unpacked
        // again, as they were the first time.
        if (!job.loaded.copy) {
            job.loaded = load_entry(archive.fd, job.position, job.record.byte_length);
            if (!job.loaded.read_in_full || job.loaded.content.damage) {
                report_entry(archive, name,
                             job.loaded.content.damage ? job.loaded.content.damage
                                                       : "could not be read in full");
                return false;
            }
        }
    }
    const sys_path target = below_output_dir(options, name);
    uint32_t width, height;
    if (job.loaded.copy || !is_raw_picture(content.data, content.size, width, height))
        return write_in_turn(archive, name, target, gate,
                             [&](output_file& out) { return fill_entry(archive, job.loaded, out); });
    // The pixels are red, green, blue, alpha, first row first; the BMP
    // takes blue first, and its first row is the bottom one, so the stored
    // first row ends up at the bottom. The PNG shows the same.
    const sys_path picture = below_output_dir(options, name + picture_extension(options));
    const uint8_t* pixels = content.data + 16;
    const uint32_t bytes = content.size - 16;
    if (!options.png)
        return write_in_turn(archive, name, picture, gate, [&](output_file& out) {
            write_bmp_to(out, pixels, bytes, width, height, 4, 0, nullptr, BMP_SWAP_RED_BLUE);
            return fill_result::filled;
        });
    if (!has_png_form(picture, width, height, 4)) return false;
    return write_in_turn(archive, name, picture, gate, [&](output_file& out) {
        if (write_png_to(out, pixels, bytes, width, height, 4, BMP_SWAP_RED_BLUE))
            return fill_result::filled;
        std::fprintf(stderr, "%s: PNG encoding failed, not written\n",
                     shown_in_message(picture).c_str());
        return fill_result::abandoned;
    });
}

const tool_identity packsplit_tool{
    "packsplit", "packsplit v1.0, coded by velkorn\n\n", "usage: %s <input.dat>\n", OPTION_LIST,
    "Unpacks a game data archive: every entry is written below the output directory,\n"
    "raw pictures as BMP (or PNG with --png).\n",
    "  packsplit data.dat\n"
    "      unpack into the current directory\n"
    "  packsplit -o out --png data.dat\n"
    "      unpack into out/, raw pictures as PNG\n"};

}  // namespace

int run_packsplit(int argc, char** argv) {
    return run_packsplit_with_workers(argc, argv, default_worker_count(finishing_load::light));
}

int run_packsplit_with_workers(int argc, char** argv, unsigned workers) {
    command_line options;
    int status = 0;
    if (!read_command_line(packsplit_tool, argc, argv, options, status)) return status;
    const sys_path& path = options.input;
    platform::scoped_file archive(open_archive(path));
    // No entry may be written over the archive it comes from.
    const run_input input_mark(path);
    const archive_toc contents = read_archive_toc(archive.fd(), path);
    const uint8_t* const toc = contents.toc.get();
    const uint32_t toc_size = contents.toc_size;
    const uint64_t file_size = contents.file_size;
    const size_t marker_start = contents.marker_start;

    const output_report report(options.verbose);
    uint64_t skipped = 0;
    bool listing_lost = false;
    if (options.list) {
        const listed_archive listed{path, archive.fd(), uint64_t(file_size), toc, toc_size,
                                    marker_start};
        skipped = list_archive(listed, options);
        listing_lost = !standard_output_written();
    } else {
        make_output_dir(options);
        const archive_view view{path, archive.fd(), uint64_t(file_size),
                                uint64_t(toc_size) + 4};
        // A few outputs a worker wait written ahead at a time.
        write_ahead_gate gate(size_t(4) * workers + 4);
        size_t r = marker_start + first_record_offset;
        run_entry_pipeline(
            archive.fd(),
            [&](entry_job& job) { return plan_entry(view, toc, toc_size, r, job); },
            [&](entry_job& job) { prepare_entry(view, job, options, gate); },
            [&](entry_job& job) {
                if (!finish_entry(view, job, options, gate)) ++skipped;
            },
            workers);
    }
    report.print_summary(counted(skipped, "entry", "entries") + " skipped");
    return skipped == 0 && !listing_lost ? 0 : -1;
}
