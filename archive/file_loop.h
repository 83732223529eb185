// The per-file loop: every header line in turn, its file coded into the
// stream (creating) or taken out of it (extracting).
//
// The archive is shared by the header and the coded data: the loop seeks to
// the next header line, reads it, prints "<size>\t<name>: ", seeks to where
// the previous file's data ended and hands the file to the transfer step.
// The coded stream of one file continues exactly where the previous one's
// ended, including what the decoder has already read ahead. When extracting,
// a file without a checksum that was decoded in part from past the end of
// the archive waits under its temporary name until the damage report knows
// whether the archive was cut (damage.h). The list ends at
// 0x1A, or at a negative size or a running total past 2^31 - 1: nothing
// more is printed for that line, and when reading, the later files are left
// out, which is said (header damaged) and makes the run fail.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/coder_stream.h"
#include "archive/options.h"
#include "archive/copy_extraction.h"
#include "archive/damage.h"
#include "archive/job_choice.h"
#include "archive/pieces.h"
#include "archive/run_console.h"
#include "archive/run_status.h"
#include "archive/selection.h"
#include "archive/store_file.h"
#include "format/trailer.h"
#include "archive/tree_extraction.h"
#include "platform/extraction_target.h"
#include "platform/file.h"

namespace kelzo {

struct FileLoopResult {
  int32_t total_size = 0;     // the sizes read, summed with wrap-around
  // Reading: the sizes of the files whose bytes all came out of the stream
  // (extracted, compared, tested or passed over), not of those cut short
  // by the end of the stored data.
  int32_t decoded_size = 0;
  int64_t data_end = 0;       // where the coded data of the last file ended
  bool list_cut = false;      // a header line ended the list before the 0x1A
};

// What the loop checks and records beside the coding itself. Each file's
// shortfall (not stored as it was, not extracted, damaged) is noted in
// status as the file is done.
struct FileChecks {
  explicit FileChecks(RunStatus& status) : status(status) {}
  RunStatus& status;
  // The stream's part of the run's progress, told of each file (null: none).
  StreamProgress* progress = nullptr;
  // Creating: per header line, what the file is read from.
  const std::vector<SourceFile>* sources = nullptr;
  // Creating: receives each file's record and the dictionaries used.
  Trailer* trailer = nullptr;
  // Testing and extracting: the records to check the files against (null:
  // none to trust).
  const Trailer* records = nullptr;
  // Extracting: what a damaged text file's message adds (see extraction.h).
  std::string dictionary_note;
  // Extracting with -O: where the selected files' bytes go (no root then).
  File* data_output = nullptr;
  // Extracting: the tree entries the trailer records, told of every file
  // extracted or found identical, and of every one found to differ (null:
  // none).
  TreeExtraction* tree = nullptr;
  // Set when the tree is another thread's: the files extracted or found
  // identical, and those found to differ, are noted here for the driver to
  // tell it, instead.
  std::vector<std::string>* files_done = nullptr;
  std::vector<std::string>* files_differing = nullptr;
  // Reading a segment whose trailer records pieces: takes each piece the
  // records name, decoded, for the driver to join (empty: every line is
  // read as a whole file).
  std::function<void(DecodedPiece)> piece_decoded;
  // Extracting an archive of several segments: the names stored again in a
  // later segment, whose copies here are decoded and passed over in silence
  // (the last copy wins; null: none).
  const std::set<std::string>* replaced = nullptr;
  // Extracting with --xattrs: the run's options, which choose the extended
  // attributes the files are given (null: none are).
  const Options* xattrs = nullptr;
  // Reading: the copies of stored files the run takes (copy_extraction.h;
  // null: none). A file they repeat is decoded even when it is not
  // selected: into a temporary handed to held (extracting), or written
  // once per copy (-O). Set with files_done, which then also hears of
  // every file tested whole.
  const CopyExtraction* copies = nullptr;
  std::vector<std::pair<std::string, File>>* held = nullptr;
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
