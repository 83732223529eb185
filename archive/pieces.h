// Files stored in pieces across segments, joined again when they are read.
//
// A file too large for one segment is stored as pieces in consecutive
// segments, each an ordinary header line of its segment under a piece name
// (segments.h); the trailer's PIEC section gives each piece's whole file
// name, offset and size (trailer.h).
//
// Reading, in two steps, so that the segments can be decoded on threads of
// their own:
//   1. the segment's decoding (any thread) decodes each piece it holds with
//      decode_piece into an anonymous temporary file, checking its checksum,
//      and hands the DecodedPiece back in its outcome;
//   2. one PieceJoin on the driver's thread takes the pieces in segment
//      order. Extracting, the first piece places the whole file's name (as
//      any file: extraction_target.h) and every piece's bytes go into the
//      same pending file, which takes its name only when every piece's
//      checksum held, the pieces were contiguous and they sum to the whole
//      size; comparing, each piece is compared with its range of the
//      existing file; testing, a file whose pieces do not join up is
//      reported.
// A piece that does not continue the file being joined (its earlier pieces
// are missing or in a damaged segment), and a file whose last piece never
// comes, fail that file only: reported once, status 1.
#pragma once

#include <cstdint>
#include <string>

#include "archive/coder_stream.h"
#include "archive/extraction.h"
#include "archive/job_choice.h"
#include "archive/run_status.h"
#include "archive/trailer.h"
#include "platform/extraction_target.h"
#include "platform/file.h"

namespace kelzo {

struct DecodedPiece {
  PieceRecord piece;
  int32_t size = 0;
  bool ok = false;       // decoded whole and its checksum held (and, compared, identical)
  bool compared = false;  // the whole file was there: compared, not kept
  std::string failure;   // when not ok and not said on its line: why
  File bytes;            // extracting or comparing, when ok: its bytes, rewound
  StoredFileCheck check;  // the record and owner the whole file gets
  StoredFileRecord record;  // what check.record points to, kept with the piece
};

// Decodes one piece of size bytes, with the coded stream at its kind byte,
// and prints the rest of its line. Testing, only its checksum is checked
// and nothing is kept; where the whole file is already below root, the
// piece is compared with its range of it; otherwise its bytes are kept.
DecodedPiece decode_piece(CoderStream& coder, Job job, ExtractionRoot* root, const PieceRecord& piece,
                          int32_t size, const StoredFileCheck& check, RunStatus& status);

class PieceJoin {
 public:
  // The next piece in segment order. root: where files go (null when
  // testing).
  void add(DecodedPiece decoded, ExtractionRoot* root, RunStatus& status);
  // No more pieces follow here: the segments end, the next one cannot be
  // read or does not start with a piece. A file still being joined is
  // reported as missing its last pieces.
  void end(RunStatus& status);

 private:
  // Whether piece carries on the file being joined; otherwise that file (if
  // any) is given up and, for a first piece, a new one begins.
  bool take(const PieceRecord& piece, RunStatus& status);
  void fail(const std::string& why, RunStatus& status);
  void finish(const StoredFileCheck& check, RunStatus& status);

  bool active_ = false;
  bool failed_ = false;     // reported already; the rest of its pieces pass in silence
  bool extracting_ = false;  // not testing
  std::string name_;
  std::string given_up_;  // the last file reported as failed
  uint64_t whole_size_ = 0;
  uint64_t done_ = 0;
  ExtractionTarget target_;
};

}  // namespace kelzo
