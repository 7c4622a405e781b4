// Line results encoded and written on worker threads while the next lines
// are made, and put in place in list order on the run's thread, so that the
// run says, writes and ends as a run on one thread does.
//
// A result handed over is written ahead into a hidden temporary file beside
// its target and committed later, in its turn. Until then the file system
// does not show it, so the run's thread settles (commits everything handed
// over) before anything that could see it or that a one-thread run would
// do after it:
// - a lookup whose name could find it: the lookups find files whose names
//   begin with the name's file part (less its extension), so an output
//   whose file name does not begin with the ASCII start of that part, in
//   any letter case, cannot be found by it;
// - a message, a picture read in its turn (which may warn or end the run),
//   a directory made for an output, and the end of the run.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "common/command_line.h"
#include "common/image.h"
#include "common/ordered_work.h"
#include "common/output_file.h"
#include "common/platform/data_name.h"
#include "common/platform/sys_path.h"
#include "common/write_ahead.h"

class outputs_ahead {
public:
    outputs_ahead(const command_line& options, unsigned workers);
    // Settles what is still pending.
    ~outputs_ahead();
    outputs_ahead(const outputs_ahead&) = delete;
    outputs_ahead& operator=(const outputs_ahead&) = delete;

    // Takes the line's result for output (its parent directories exist);
    // a failed write ends the run in its turn, as it does on one thread.
    void deliver(image result, const sys_path& output);

    // Commits every result handed over, in order.
    void settle();

    // Settles when a lookup of one of the names could find a result not yet
    // in place.
    void settle_before_lookups(const data_name& first, const data_name& second);

private:
    struct written_result {
        image result;
        sys_path output;
        std::unique_ptr<output_file> written;  // ahead of its turn, waiting for it
    };

    bool may_be_found_by(const data_name& name) const;
    output_status write_in_turn(written_result& r);

    const command_line& options_;
    write_ahead_gate gate_;
    ordered_work work_;
    std::deque<std::string> pending_names_;  // file names, in the order handed over
};
