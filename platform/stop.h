// How a run stops early.
#pragma once

namespace kelzo {

// Prints message and a newline on standard error and ends the process with
// status 1. Standard output is flushed first so the console reads in order.
[[noreturn]] void fatal_error(const char* message);

// Flushes standard output and ends the process with status.
[[noreturn]] void exit_with_status(int status);

}  // namespace kelzo
