// Coding or decoding one segment: the unit of work a run schedules.
//
// A segment is a complete archive as the layout defines it (segments.h). A
// SegmentJob describes one plainly: what to do, the segment's bytes as a
// stream whose positions count from its first byte, the engine that codes
// it, and what the run shares with it (the names to read, the selection,
// where files go, the tree entries). code_segment does what a whole run did
// before segments existed: creating, it reads back the header written at the
// segment's start, codes every file after it and writes the padding and the
// trailer; reading, it checks the segment's trailer and layout, then
// extracts, compares or tests every file. It returns the segment's outcome
// (its shortfalls, its statistics, the pieces it decoded and the reports
// that the run prints after its statistics line) instead of ending the run,
// except for what is fatal to any run (an archive that cannot be written,
// memory). The per-file lines go to the thread's console (platform/stop.h:
// standard output, or a worker's buffer).
//
// Each segment of an archive of several is coded with an engine of its own
// (models, coder and transforms), so segments can be coded on threads at
// once; what they share is only read while they run. An archive that is one
// segment is coded exactly as before, with the engine that chose its storage
// order, and its fatal cases (not a kelzo archive, a header without end, a
// header that does not match its trailer, a trailer this kelzo does not
// know) stay fatal. In an archive of several they fail only that segment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/options.h"
#include "archive/copy_extraction.h"
#include "archive/creation.h"
#include "archive/engine.h"
#include "archive/job_choice.h"
#include "archive/pieces.h"
#include "archive/run_console.h"
#include "archive/run_status.h"
#include "archive/selection.h"
#include "archive/store_file.h"
#include "format/trailer.h"
#include "archive/tree_extraction.h"
#include "platform/console_sink.h"
#include "platform/extraction_target.h"
#include "platform/file.h"

namespace kelzo {

struct SegmentJob {
  Job job = Job::extract;
  const Options* options = nullptr;
  StreamEngine* engine = nullptr;
  // The segment's bytes, positions counted from its start. Creating: its
  // header written (write_segment_header) and the stream rewound.
  File* archive = nullptr;
  // How messages name the segment: the archive's name, or the archive's
  // name and the segment's number.
  std::string label;
  // The archive is this one segment (see above).
  bool whole_archive = true;
  // The run's progress (run_console.h): started across all its segments,
  // or else started by the segment for its own header.
  RunProgress* progress = nullptr;
  bool progress_started = false;

  // Creating: the header lines, written first; per header line, what it is
  // read from; what the trailer
  // records beside the files (pieces, tree entries, owners, extended attributes).
  const std::vector<HeaderLine>* header_lines = nullptr;
  const std::vector<SourceFile>* sources = nullptr;
  std::vector<PieceRecord> pieces;
  std::vector<TreeEntry> tree;
  std::vector<OwnerRecord> owners;
  std::vector<XattrRecord> xattrs;

  // Reading: the stored files to write (null: all), where they go (opened
  // at the first need when empty), and, in an archive of several, the tree
  // the driver makes (only asked) and whether pieces are handed back.
  Selection* selection = nullptr;
  std::unique_ptr<ExtractionRoot>* root = nullptr;
  File* data_output = nullptr;  // -O
  // Only asked whether a name lies below a stored link (its files_done come
  // back in the outcome), so threads may share it.
  TreeExtraction* tree_extraction = nullptr;
  // Reading an archive of several: the copies of stored files the driver
  // makes (only asked which files they repeat; the files done and the
  // sources held for them come back in the outcome). Null: none, or, in
  // an archive of one segment, the segment's own.
  const CopyExtraction* copies = nullptr;
  bool pieces_handed_back = false;
  // -O: each piece is given here as it is decoded instead (on the driver's
  // thread, which decodes every segment then), so that a joined file's
  // bytes keep their place among the others.
  std::function<void(DecodedPiece)> take_piece;
  // Extracting one segment of several: the names a later segment stores
  // again, passed over here (null: none).
  const std::set<std::string>* replaced = nullptr;
};

struct SegmentOutcome {
  RunStatus status;
  int32_t total_size = 0;     // the header's sizes, summed as the statistics do
  int64_t decoded_size = 0;   // reading: the bytes decoded whole
  int64_t archive_size = 0;   // what the statistics count: without padding and trailer
  bool refused = false;       // nothing decoded: the segment could not be read at all
  // Said after the statistics line: damage the decoding found, then (after
  // the names a selection did not find) what the trailer check could not make.
  std::vector<std::string> damage_reports;
  std::vector<std::string> closing_reports;
  // Reading an archive of several: the pieces decoded, in order, and the
  // files extracted or found identical, and found to differ (for the tree).
  std::vector<DecodedPiece> pieces;
  std::vector<std::string> files_done;
  std::vector<std::string> files_differing;
  // The files decoded for their copies alone (SegmentJob::copies).
  std::vector<std::pair<std::string, File>> held;
  // Coded on a worker: its console lines, and the fatal error that stopped
  // it (its message), if one did.
  std::unique_ptr<BufferedSink> console;
  // Creating one segment of several: the segment, in its temporary.
  std::unique_ptr<File> coded;
  bool failed = false;
  std::string failure;
};

SegmentOutcome code_segment(const SegmentJob& job);

// code_segment on a worker thread: with a buffered console and fatal errors
// as values, so that it never prints or ends the process.
SegmentOutcome code_segment_on_worker(const SegmentJob& job);

// Plays a worker's outcome back on the driver's thread: its console lines
// in order, then, when it failed, its fatal error (which ends the run).
void play_back(SegmentOutcome& outcome);

}  // namespace kelzo
