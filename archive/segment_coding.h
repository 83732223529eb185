// Coding or decoding one segment: the unit of work a run schedules.
//
// A segment is a complete archive as the layout defines it (segments.h). A
// SegmentJob describes one plainly: what to do, the segment's bytes as a
// stream whose positions count from its first byte, and what the run
// shares with it (the names to read, the selection, where files go, the
// pieces being joined). code_segment does what a whole run did before
// segments existed: creating, it reads back the header written at the
// segment's start, codes every file after it and writes the padding and the
// trailer; reading, it checks the segment's trailer and layout, then
// extracts, compares or tests every file. It returns the segment's outcome
// (its shortfalls, its statistics and the reports that the run prints after
// its statistics line) instead of ending the run, except for what is fatal
// to any run (an archive that cannot be written, memory). The per-file lines
// go to standard output as each file is done.
//
// Each segment is coded with models, coder and transforms of its own:
// start_fresh_engine is the one place where that state is made new, and
// the run calls it before every segment of an archive of several. An
// archive that is one segment is coded exactly as before: no fresh start,
// and its fatal cases (not a kelzo archive, a header without end, a header
// that does not match its trailer, a trailer this kelzo does not know) stay
// fatal. In an archive of several they fail only that segment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/command_line.h"
#include "archive/job_choice.h"
#include "archive/pieces.h"
#include "archive/run_status.h"
#include "archive/selection.h"
#include "archive/store_file.h"
#include "archive/trailer.h"
#include "platform/extraction_target.h"
#include "platform/file.h"

namespace kelzo {

struct SegmentJob {
  Job job = Job::extract;
  const Options* options = nullptr;
  // The segment's bytes, positions counted from its start. Creating: its
  // header written (write_segment_header) and the stream rewound.
  File* archive = nullptr;
  // How messages name the segment: the archive's name, or the archive's
  // name and the segment's number.
  std::string label;
  // The archive is this one segment (see above).
  bool whole_archive = true;
  // The run shows one progress line across all its segments; otherwise the
  // segment starts the line for its own header.
  bool progress_started = false;

  // Creating: per header line, what it is read from, and the pieces the
  // trailer records.
  const std::vector<SourceFile>* sources = nullptr;
  std::vector<PieceRecord> pieces;

  // Reading: the stored files to write (null: all), where they go (opened
  // at the first need when empty), and the pieces joined across segments
  // (null when the archive is one segment).
  Selection* selection = nullptr;
  std::unique_ptr<ExtractionRoot>* root = nullptr;
  PieceJoin* join = nullptr;
};

struct SegmentOutcome {
  RunStatus status;
  int32_t total_size = 0;    // the header's sizes, summed as the statistics do
  int64_t archive_size = 0;  // what the statistics count: without padding and trailer
  bool refused = false;      // nothing decoded: the segment could not be read at all
  // Said after the statistics line: damage the decoding found, then (after
  // the names a selection did not find) what the trailer check could not make.
  std::vector<std::string> damage_reports;
  std::vector<std::string> closing_reports;
};

SegmentOutcome code_segment(const SegmentJob& job);

// The one place where a run's segments are scheduled: code(k) codes segment
// k (or says what it holds without coding it), done(k, outcome) takes the
// outcomes in segment order. For now the segments are coded one after
// another on the calling thread, each done as soon as it is coded.
void run_segments(std::size_t count, const std::function<SegmentOutcome(std::size_t)>& code,
                  const std::function<void(std::size_t, const SegmentOutcome&)>& done);

// The process's coding state as a fresh run has it: no model set, an empty
// history, nothing coded, the generator reseeded, the text transform's
// per-stream state and the current filter kind as at start-up.
void start_fresh_engine();

}  // namespace kelzo
