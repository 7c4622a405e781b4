// How many worker threads a tool starts by default.
#pragma once

// One worker per processor the process may use beside the one the calling
// thread keeps busy (it writes the outputs), at least one and at most 8;
// none (everything on the calling thread) on a single processor.
unsigned default_worker_count();
