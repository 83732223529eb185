// Files stored in pieces across segments, joined again when they are read.
//
// A file too large for one segment is stored as pieces in consecutive
// segments, each an ordinary header line of its segment under a piece name
// (segments.h); the trailer's PIEC section gives each piece's whole file
// name, offset and size (trailer.h). Reading, one PieceJoin follows the file
// whose pieces are being met, across the segments, in order:
//   - extracting, the first piece places the whole file's name (as any
//     file: extraction_target.h) and every piece is decoded into the same
//     temporary; the file takes its name only when every piece's checksum
//     held, the pieces were contiguous and they sum to the whole size;
//   - comparing, each piece is compared with its range of the existing file;
//   - testing, each piece's line says whether its checksum held, and a file
//     whose pieces do not join up is reported.
// A piece that does not continue the file being joined (its earlier pieces
// are missing or in a damaged segment), and a file whose last piece never
// comes, fail that file only: reported once, status 1.
#pragma once

#include <cstdint>
#include <string>

#include "archive/coder_stream.h"
#include "archive/extraction.h"
#include "archive/run_status.h"
#include "archive/trailer.h"
#include "platform/extraction_target.h"

namespace kelzo {

class PieceJoin {
 public:
  // Extracting or comparing one piece, of size bytes, with the coded stream
  // at its kind byte: prints the rest of its line like extract_one.
  void extract(CoderStream& coder, ExtractionRoot& root, const PieceRecord& piece, int32_t size,
               const StoredFileCheck& check, RunStatus& status);
  // Testing: test_one has decoded the piece (ok: its checksum held).
  void tested(const PieceRecord& piece, int32_t size, bool ok, RunStatus& status);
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
