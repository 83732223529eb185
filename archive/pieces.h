// Files stored in pieces across segments, joined again when they are read.
//
// A file too large for one segment is stored as pieces in consecutive
// segments, each an ordinary header line of its segment under a piece name
// (segments.h); the trailer's PIEC section gives each piece's whole file
// name, offset and size (trailer.h).
//
// One rule decides whether pieces are a file, for extraction, -t, -O,
// compare and -l alike: they are the file only when they come from intact
// segments, in order, each continuing the one before from offset 0 through
// the whole size (PieceChains, from the trailers alone, before anything is
// decoded), and each piece's checksum held once decoded (PieceJoin).
// Otherwise the file is refused under its real name, once, with status 1,
// and nothing is written under that name.
//
// Reading, in two steps, so that the segments can be decoded on threads of
// their own:
//   1. the segment's decoding (any thread) decodes each piece it holds with
//      decode_piece into an anonymous temporary file, checking its checksum,
//      and hands the DecodedPiece back (in its outcome, or at once on the
//      driver's thread for -O);
//   2. one PieceJoin on the driver's thread takes the pieces in segment
//      order. Extracting, the first piece places the whole file's name (as
//      any file: extraction_target.h) and every piece's bytes go into the
//      same pending file, which takes its name and its own record's
//      attributes only when the chain is whole and every piece held; -O
//      keeps the pieces until the last one held, then writes them in order;
//      comparing, each piece is compared with its range of the existing
//      file; testing, a file whose pieces do not join up is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/coder_stream.h"
#include "archive/copy_extraction.h"
#include "archive/extraction.h"
#include "archive/job_choice.h"
#include "archive/run_status.h"
#include "format/segments.h"
#include "format/trailer.h"
#include "platform/extraction_target.h"
#include "platform/file.h"

namespace kelzo {

// Where a piece is stored: header line `line` of segment `segment`.
struct PiecePlace {
  std::size_t segment = 0;
  std::size_t line = 0;
  bool operator==(const PiecePlace&) const = default;
};

// One file in pieces as the intact trailers record it: its pieces in
// order, and why they are not the whole file (empty when they are).
struct PieceChain {
  std::string name;
  uint64_t whole_size = 0;
  std::vector<PiecePlace> places;
  std::string broken;  // "its first pieces are missing", ...
};

class PieceChains {
 public:
  PieceChains() = default;
  // contents[k] is what segment k's header lists (segments.h); a segment
  // that is not intact records no pieces, so a chain that runs into it is
  // broken.
  PieceChains(const std::vector<SegmentExtent>& extents, const std::vector<SegmentContents>& contents);

  // The chain that header line `line` of segment `segment` belongs to, or
  // null when that line is no piece.
  const PieceChain* chain_of(std::size_t segment, std::size_t line) const;
  const std::vector<PieceChain>& chains() const { return chains_; }

 private:
  std::vector<PieceChain> chains_;
  std::vector<std::vector<int>> chain_at_;  // per segment, per line: index into chains_, or -1
};

// Whether an archive's single segment must be read as one of several: it
// records pieces (what is left of a cut archive, or an archive of one piece).
bool records_pieces(const std::vector<SegmentExtent>& extents);

struct DecodedPiece {
  PieceRecord piece;
  std::size_t line = 0;  // its header line in the segment
  int32_t size = 0;
  bool ok = false;        // decoded whole and its checksum held (and, compared, identical)
  bool compared = false;  // the whole file was there: compared, not kept
  std::string failure;    // when not ok and not said on its line: why
  File bytes;             // extracting or -O, when ok: its bytes, rewound
  // Decoded only for the selected copies of its file (copy_extraction.h):
  // joined for them, never placed under its own name.
  bool for_copies = false;
  // The whole file's attributes, from its own records, copied as values.
  std::optional<StoredFileRecord> record;
  std::optional<OwnerRecord> owner;
  // With --xattrs, on the last piece: the whole file's extended attributes.
  std::vector<ExtendedAttribute> xattrs;
};

// Decodes one piece of size bytes, with the coded stream at its kind byte,
// and prints the rest of its line. Testing, only its checksum is checked
// and nothing is kept; where the whole file is already below root, the
// piece is compared with its range of it (a difference is reported at its
// offset in the whole file); otherwise its bytes are kept.
DecodedPiece decode_piece(CoderStream& coder, Job job, ExtractionRoot* root, const PieceRecord& piece,
                          std::size_t line, int32_t size, const StoredFileCheck& check, RunStatus& status);

class PieceJoin {
 public:
  // root: where files go (null when testing or writing to data_output, -O).
  // copies (may be null): with -O, a joined file's bytes are written once
  // more per selected copy of it (copy_extraction.h); a file decoded for
  // its copies alone is joined into a temporary handed to them (or, with -O,
  // written once per copy) and told to them, not returned by add().
  PieceJoin(const PieceChains& chains, ExtractionRoot* root, File* data_output,
            CopyExtraction* copies = nullptr)
      : chains_(chains), root_(root), data_output_(data_output), copies_(copies) {}

  // The next decoded piece, in storage order, from segment `segment`.
  // Returns the whole file's name when this piece made it whole (extracted,
  // found identical, tested or written), for the tree's hard links.
  std::optional<std::string> add(std::size_t segment, DecodedPiece decoded, RunStatus& status);
  // No more pieces follow: a file still being joined has lost its last
  // pieces (a segment refused as it was decoded).
  void end(RunStatus& status);

 private:
  void fail(const std::string& why, RunStatus& status);
  bool finish(const DecodedPiece& last, RunStatus& status);
  void finish_for_copies();
  void reset();

  const PieceChains& chains_;
  ExtractionRoot* const root_;
  File* const data_output_;
  CopyExtraction* const copies_;
  const PieceChain* chain_ = nullptr;  // the file being joined
  std::size_t next_ = 0;               // its next place
  bool failed_ = false;                // reported already; its other pieces pass in silence
  bool for_copies_ = false;            // the file is joined for its copies alone
  std::vector<std::string> reported_;  // the names reported, each reported once
  ExtractionTarget target_;
  std::vector<File> held_;  // -O: the pieces so far
};

}  // namespace kelzo
