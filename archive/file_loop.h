// The per-file loop: every header line in turn, its file coded into the
// stream (creating) or taken out of it (extracting).
//
// The archive is shared by the header and the coded data: the loop seeks to
// the next header line, reads it, prints "<size>\t<name>: ", seeks to where
// the previous file's data ended and hands the file to the transfer step.
// The coded stream of one file continues exactly where the previous one's
// ended, including what the decoder has already read ahead. The list ends at
// 0x1A, or at a negative size or a running total past 2^31 - 1: nothing
// more is printed for that line, and when reading, the later files are left
// out, which is said (header damaged) and makes the run fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/coder_stream.h"
#include "archive/damage.h"
#include "archive/job_choice.h"
#include "archive/pieces.h"
#include "archive/run_status.h"
#include "archive/selection.h"
#include "archive/store_file.h"
#include "archive/trailer.h"
#include "platform/extraction_target.h"
#include "platform/file.h"

namespace kelzo {

struct FileLoopResult {
  int32_t total_size = 0;     // the sizes read, summed with wrap-around
  int64_t data_end = 0;       // where the coded data of the last file ended
  bool list_cut = false;      // a header line ended the list before the 0x1A
};

// What the loop checks and records beside the coding itself. Each file's
// shortfall (not stored as it was, not extracted, damaged) is noted in
// status as the file is done.
struct FileChecks {
  explicit FileChecks(RunStatus& status) : status(status) {}
  RunStatus& status;
  // Creating: per header line, what the file is read from.
  const std::vector<SourceFile>* sources = nullptr;
  // Creating: receives each file's record and the dictionaries used.
  Trailer* trailer = nullptr;
  // Testing and extracting: the records to check the files against (null:
  // none to trust).
  const Trailer* records = nullptr;
  // Extracting: what a damaged text file's message adds (see extraction.h).
  std::string dictionary_note;
  // Testing and extracting an archive of several segments: joins the pieces
  // the records name (null: every line is read as a whole file).
  PieceJoin* join = nullptr;
};

// Runs the loop from the header line at header_pos, with the coder on the
// archive at the first file's data. When extracting, files go below root and
// damage is told about each of them (root and damage may be null when
// creating); the files that selection (when not null) does not select are
// decoded and passed over without a line of output. A piece is selected by
// its whole file's name.
FileLoopResult code_files(Job job, File& archive, CoderStream& coder, int64_t header_pos,
                          DamageReport* damage, ExtractionRoot* root, Selection* selection,
                          FileChecks& checks);

}  // namespace kelzo
