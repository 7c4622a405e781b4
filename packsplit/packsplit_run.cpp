#include "packsplit/packsplit_run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "common/command_line.h"
#include "common/fatal.h"
#include "common/little_endian.h"
#include "common/message_text.h"
#include "common/output_file.h"
#include "common/output_report.h"
#include "common/platform/platform.h"
#include "common/png/png_writer.h"
#include "common/safe_names.h"
#include "common/worker_count.h"
#include "packsplit/archive_listing.h"
#include "packsplit/entry_content.h"
#include "packsplit/entry_names.h"
#include "packsplit/entry_pipeline.h"
#include "packsplit/toc_records.h"

namespace {

std::string last_error_text() { return platform::error_text(platform::errno_value()); }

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

// Writes content byte for byte under name. An output that cannot be created
// ends the run; one that cannot be written in full, or that would replace
// the archive itself, is reported, and the run goes on (returns false).
bool write_plain(const sys_path& name, const uint8_t* data, uint32_t size) {
    output_file out(name);
    out.expect_size(size);
    out.write(data, size);
    return out.commit() == output_status::written;
}

// Writes size bytes of the archive from position under name, copied
// without holding the entry. The archive was long enough when the run began; one that has
// shrunk since gives a short read, as when the bytes are read.
bool write_copied(const archive_view& archive, const std::string& entry_name,
                  const sys_path& name, uint64_t position, uint32_t size) {
    output_file out(name);
    out.expect_size(size);
    if (!out.copy_from(archive.fd, position, size)) {
        report_entry(archive, entry_name, "could not be read in full");
        return false;
    }
    return out.commit() == output_status::written;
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
    // Checked on the converted name: that is the one the file system sees
    // (a YEN SIGN has become a backslash by now).
    const uint64_t data_area = archive.file_size - archive.data_base;
    if (is_unsafe_name(job.name))
        job.refusal = "unsafe name (absolute or with a \"..\" component)";
    else if (record.start > data_area || record.byte_length > data_area - record.start)
        job.refusal = "lies past the end of the archive";
    job.needs_load = job.refusal == nullptr;
    job.position = archive.data_base + record.start;
    return true;
}

// On a worker, after the load: writes a plain or copied entry into a
// temporary file ahead of its turn, so that the writing of many entries goes
// on at once; finish then only commits it. Anything that would be said or
// refused is left to finish, which opens the output again in its turn.
void prepare_entry(const archive_view& archive, entry_job& job, const command_line& options) {
    const loaded_entry& loaded = job.loaded;
    if (job.refusal || !loaded.read_in_full || loaded.content.damage) return;
    uint32_t width, height;
    if (!loaded.copy && is_raw_picture(loaded.content.data, loaded.content.size, width, height))
        return;
    std::unique_ptr<output_file> out = output_file::open_ahead(below_output_dir(options, job.name));
    if (!out) return;
    out->expect_size(loaded.content.size);
    if (loaded.copy) {
        if (!out->copy_from(archive.fd, loaded.copy_position, loaded.content.size)) {
            job.copy_source_short = true;
            return;
        }
    } else {
        out->write(loaded.content.data, loaded.content.size);
    }
    out->close_written();
    job.output = std::move(out);
}

// Reports or writes one planned entry. Returns false when the entry was
// reported and skipped.
bool finish_entry(const archive_view& archive, entry_job& job, const command_line& options) {
    if (job.ends_run)
        fatal_error("%s: damaged TOC (the record at TOC offset %zu runs past its end)\n",
                    shown_in_message(archive.path).c_str(), job.record_position);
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
    if (job.output) return job.output->commit() == output_status::written;
    if (job.loaded.copy)
        return write_copied(archive, name, below_output_dir(options, name),
                            job.loaded.copy_position, content.size);
    uint32_t width, height;
    if (is_raw_picture(content.data, content.size, width, height)) {
        // The pixels are red, green, blue, alpha, first row first; the BMP
        // takes blue first, and its first row is the bottom one, so the
        // stored first row ends up at the bottom. The PNG shows the same.
        const image_writer writer = options.png ? write_png : write_bmp;
        return writer(below_output_dir(options, name + picture_extension(options)),
                      content.data + 16, content.size - 16,
                      width, height, 4, 0, nullptr, BMP_SWAP_RED_BLUE) == output_status::written;
    }
    return write_plain(below_output_dir(options, name), content.data, content.size);
}

const tool_identity packsplit_tool{"packsplit", "packsplit v1.0, coded by velkorn\n\n",
                                   "usage: %s <input.dat>\n", OPTION_LIST};

}  // namespace

int run_packsplit(int argc, char** argv) {
    return run_packsplit_with_workers(argc, argv, default_worker_count(finishing_load::light));
}

int run_packsplit_with_workers(int argc, char** argv, unsigned workers) {
    command_line options;
    int status = 0;
    if (!read_command_line(packsplit_tool, argc, argv, options, status)) return status;
    const sys_path& path = options.input;
    const std::string shown_path = shown_in_message(path);
    platform::scoped_file archive(platform::open_read(path));
    if (archive.fd() < 0)
        fatal_error("Could not open %s (%s)\n", shown_path.c_str(), last_error_text().c_str());
    const int64_t file_size = platform::file_size(archive.fd());
    if (file_size < 0)
        fatal_error("Could not open %s (%s)\n", shown_path.c_str(), last_error_text().c_str());
    // No entry may be written over the archive it comes from.
    const run_input input_mark(path);

    uint8_t header[4];
    if (platform::read_fully(archive.fd(), header, 4) != 4)
        fatal_error("%s: truncated archive (shorter than its 4-byte TOC size)\n",
                    shown_path.c_str());
    const uint32_t toc_size = load_u32le(header);
    if (toc_size & 0xFF000000u)
        fatal_error("%s: not a supported archive type\n", shown_path.c_str());
    if (uint64_t(file_size) < 4 + uint64_t(toc_size))
        fatal_error("%s: truncated archive (its TOC of %u bytes runs past the end of the file)\n",
                    shown_path.c_str(), toc_size);

    std::unique_ptr<uint8_t[]> toc(new uint8_t[toc_size]);
    if (platform::read_fully(archive.fd(), toc.get(), toc_size) != int64_t(toc_size))
        fatal_error("%s: truncated archive (its TOC of %u bytes runs past the end of the file)\n",
                    shown_path.c_str(), toc_size);
    size_t marker_start;
    if (!find_toc_marker(toc.get(), toc_size, marker_start))
        fatal_error("%s: couldn't find TOC\n", shown_path.c_str());

    const output_report report(options.verbose);
    uint64_t skipped = 0;
    if (options.list) {
        skipped = list_archive(path, archive.fd(), uint64_t(file_size), toc.get(), toc_size,
                               marker_start);
    } else {
        make_output_dir(options);
        const archive_view view{path, archive.fd(), uint64_t(file_size),
                                uint64_t(toc_size) + 4};
        size_t r = marker_start + first_record_offset;
        run_entry_pipeline(
            archive.fd(),
            [&](entry_job& job) { return plan_entry(view, toc.get(), toc_size, r, job); },
            [&](entry_job& job) { prepare_entry(view, job, options); },
            [&](entry_job& job) {
                if (!finish_entry(view, job, options)) ++skipped;
            },
            workers);
    }
    report.print_summary(counted(skipped, "entry", "entries") + " skipped");
    return skipped == 0 ? 0 : -1;
}
