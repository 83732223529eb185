// Running one job on an archive: creating it from a list of files (or
// appending to it), or going through an existing one (extracting,
// comparing, writing with -O, or testing).
//
// An archive is one or more segments (format/segments.h), each coded by
// code_segment (segment_coding.h) from a plain job. Creating, the files are
// listed and measured (creation.h) and cut into segments when a cut is asked
// for or they reach the size limit (format/segment_plan.h; otherwise one
// segment, the archive as it always was, coded straight into the archive's
// temporary). Several are coded on worker threads (platform/ordered_pool.h,
// as many as -j, the cores and the memory limit allow), each with a fresh
// engine into an anonymous temporary beside the archive, and copied into it
// in order with their console lines played back; the archive is then moved
// to its name. Reading, the segments are found from the end without
// decoding; an archive of one goes through exactly the path it always took,
// one of several is decoded segment by segment on worker threads with a
// fresh engine each, the pieces of a file joined in order on the calling
// thread (pieces.h), and with -x only the segments that hold a selected file
// are decoded.
//
// The run returns what the closing statistics line says and what is said
// after it (the damage the segments found, the names -x did not find, and
// what their trailers could not check), for the caller to show. Fatal errors
// end the run as platform/stop.h says (as values, within a
// FatalErrorsAsValues scope).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/append.h"
#include "archive/job_choice.h"
#include "archive/options.h"
#include "archive/run_console.h"
#include "archive/run_status.h"
#include "platform/new_file.h"

namespace kelzo {

struct RunSettings {
  // The dictionary file this run wrote, which it never stores.
  std::optional<FileIdentity> dictionary;
  // Where the text transform looks for dictionaries instead of beside the
  // executable (ending with a separator), when not empty.
  std::string dictionary_dir;
  // --append: the archive checked for it (append.h).
  std::optional<AppendTarget> append;
  // The progress line on standard error (when that is a terminal), and who
  // else hears of the progress (run_console.h).
  bool progress_line = true;
  RunProgress::Observer on_progress;
  // -O: the descriptor the files' bytes go to (-1: standard output's data,
  // archive_io.h); the run writes through a duplicate of its own.
  int data_output = -1;
};

struct RunReport {
  RunStatus status;
  // The statistics line's sizes: the files' and the archive's (without
  // padding and trailer).
  int64_t total_size = 0;
  int64_t archive_size = 0;
  // Said after the statistics line, in order.
  std::vector<std::string> closing_reports;
};

RunReport run_job(Job job, const Options& options, const RunSettings& settings);

}  // namespace kelzo
