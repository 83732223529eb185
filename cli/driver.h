// The archiver's main operation, in named steps: parse the command line
// (answering the usage, help, version and listing requests at once), choose
// the job from the archive's name before anything is touched (job_choice.h),
// write the dictionary file (not when testing), then create an archive from
// a list of files or go through an existing one (extracting, comparing or
// testing), and print the closing statistics.
//
// An archive is one or more segments (segments.h), each coded by
// code_segment (segment_coding.h) from a plain job. Creating, the files are
// listed and measured (creation.h), cut into segments when -j asks for more
// than one or they reach the size limit (segment_plan.h; otherwise one
// segment, the archive as it always was, coded straight into the archive's
// temporary). Several are coded on worker threads (platform/ordered_pool.h,
// as many as -j, the cores and the memory limit allow), each with a fresh
// engine into an anonymous temporary beside the archive, and copied into it
// in order with their console lines played back; the archive is then moved
// to its name. Reading, the segments are found from the end without
// decoding; an archive of one goes through exactly the path it always took,
// one of several is decoded segment by segment on worker threads with a
// fresh engine each, the pieces of a file joined in order on the driver's
// thread (pieces.h), and with -x only the segments that hold a selected file
// are decoded. The run ends with one
// statistics line for the whole archive, then the damage the segments
// found, the names -x did not find, and what their trailers could not check.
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
