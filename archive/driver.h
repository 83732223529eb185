// The archiver's main operation, in named steps: parse the command line,
// write the dictionary file, then create an archive from a list of files or
// go through an existing one, and print the closing statistics.
//
// The run is one pass. Whether it creates or extracts is decided by whether
// the archive named on the command line can be opened for reading. Both jobs
// then read the archive's header the same way: the magic line gives the
// level, which sizes the history, the coder starts after 0x1A, and the
// per-file loop (file_loop.h) takes one header line at a time. After the last
// file the coder is flushed and the statistics line printed.
#pragma once

#include "platform/stop.h"

namespace kelzo {

// Runs the program and returns its exit status; main ends the process with
// it through exit_program. Fatal errors end the run directly (platform/stop.h).
ExitStatus run_archiver(int argc, char** argv);

}  // namespace kelzo
