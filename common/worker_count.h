// How many worker threads a tool starts by default.
#pragma once

// How much of a processor the calling thread, which finishes the workers'
// results in order, keeps busy.
enum class finishing_load {
    heavy,  // it writes every output itself: it keeps a processor of its own
    light,  // the workers write too; it mostly renames what they wrote
};

// One worker per processor the process may use (one fewer for a heavy
// finishing load), at least one and at most 8; none (everything on the
// calling thread) on a single processor.
unsigned default_worker_count(finishing_load load);
