// The program's steps: parse the command line (answering the usage, help,
// version and listing requests at once), choose the job from the archive's
// name before anything is touched (archive/job_choice.h), check an append's
// target, read the names to store, write the dictionary file (not when
// testing or writing with -O), run the job (archive/run.h), then print the
// closing statistics line and what the run says after it.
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
