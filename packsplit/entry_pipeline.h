// Runs the entries of an archive through three stages: planned on the
// calling thread (the writer) in TOC order, loaded (read and unpacked) on
// worker threads in any order, finished (reported or written) on the writer
// in TOC order. Everything a run prints or does to the file system happens
// in finish, so a run gives the same messages, outputs and status with any
// number of workers as without.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "common/output_file.h"

#include "packsplit/entry_loading.h"
#include "packsplit/toc_records.h"

struct entry_job {
    // Set by the plan.
    toc_record record;
    size_t record_position = 0;  // in the TOC
    std::string name;            // the output name, converted
    const char* refusal = nullptr;  // why finish reports the entry without reading it
    bool needs_load = false;
    uint64_t position = 0;  // of the stored entry in the archive file
    bool ends_run = false;  // the record runs past the TOC: finish ends the run, none follows
    // Set by the load.
    loaded_entry loaded;
    // Set by the prepare stage, when it has written the entry ahead of its
    // turn: the output to commit, or that the copy found the archive short.
    std::unique_ptr<output_file> output;
    bool copy_source_short = false;
};

using plan_stage = std::function<bool(entry_job&)>;  // false: no more entries
using prepare_stage = std::function<void(entry_job&)>;  // on a worker, after the load
using finish_stage = std::function<void(entry_job&)>;

// Workers 0 handles each entry wholly before planning the next, on this
// thread, without the prepare stage. With workers, prepare follows the load
// on the worker; the content's buffer goes back as soon as prepare has
// written the entry (set output). With workers, entries are loaded ahead of the writer while the
// memory they hold stays within 32 MiB + (workers + 1) / 2 times the largest
// load cost met so far (a cost counts stored and decoded bytes, so it is at
// most twice the largest entry), or is a single entry's. An exception from
// finish (a fatal end, in tests) stops and joins the workers before it
// leaves; one from a load (an allocation that fails) is thrown where the
// serial run would throw it.
void run_entry_pipeline(int archive_fd, const plan_stage& plan, const prepare_stage& prepare,
                        const finish_stage& finish, unsigned workers);
