// The one way a run stops on an unrecoverable condition.
#pragma once

namespace kelzo {

// Prints message and a newline on standard error and ends the process with
// status 1. Standard output is flushed first so the console reads in order.
[[noreturn]] void fatal_error(const char* message);

}  // namespace kelzo
