// The archiver's main operation, in named steps: parse the command line
// (answering the usage, help, version and listing requests at once), choose
// the job from the archive's name before anything is touched (job_choice.h),
// write the dictionary file (not when testing), then create an archive from
// a list of files or go through an existing one (extracting, comparing or
// testing), and print the closing statistics.
//
// The run is one pass. Every job reads the archive's header the same way (a
// new archive's header is written first, then read back): the magic line
// gives the level, which sizes the history, the coder starts after 0x1A, and
// the per-file loop (file_loop.h) takes one header line at a time. After the
// last file the coder is flushed, then, creating, the trailer is written and
// the archive moved to its name, and the statistics line is printed.
#pragma once

#include <string>

#include "platform/stop.h"

namespace kelzo {

// Runs the program and returns its exit status; main ends the process with
// it through exit_program. Fatal errors end the run directly (platform/stop.h).
// dictionary_dir, when not empty, is where the text transform looks for its
// dictionaries instead of beside the executable (ending with a separator).
ExitStatus run_archiver(int argc, char** argv, const std::string& dictionary_dir = std::string());

}  // namespace kelzo
