// The segments of an archive: finding them without decoding, and what each
// one's header and trailer say it holds.
//
// An archive is one or more segments, one after another; each is a complete
// archive as the layout defines it (header, coded stream, padding, trailer),
// so concatenated archives form one. Each intact trailer records its
// segment's lengths (header + coded + padding + the trailer's own), so the
// segments are walked back from the end. Where the bytes before a segment do
// not end in an intact trailer, the walk searches backwards for the marker
// of one whose checksum holds and whose segment fits; what lies between is
// a damaged segment. A leading part without any trailer (another writer's
// archive, or one whose only trailer was cut off) is a segment of its own,
// read as such an archive always was; any other segment without an intact
// trailer cannot be trusted, and its files are reported, not decoded.
// An archive the walk finds to be a single segment is read exactly as
// before segments existed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/layout.h"
#include "format/trailer.h"
#include "platform/file.h"

namespace kelzo {

struct SegmentExtent {
  int64_t start = 0;   // in the archive
  int64_t length = 0;
  // Whether the segment ends in an intact trailer whose lengths make up the
  // segment; otherwise its files cannot be trusted (it is read as an archive
  // without a trailer, or with a damaged one, is).
  bool intact = false;
  Trailer trailer;     // when intact
  // What is found at the segment's end: for a segment that is not intact,
  // absent (no trailer), damaged, unknown_version, or intact for a trailer
  // whose header is not what it records.
  TrailerState end_state = TrailerState::absent;
};

// The segments of archive (of archive_length bytes) in order; at least one,
// which for an empty archive is empty. Leaves the position undefined.
std::vector<SegmentExtent> find_segments(File& archive, int64_t archive_length);

// How messages name segment k (from 1) of an archive of n segments.
std::string segment_label(const std::string& archive_name, std::size_t k, std::size_t n);

// The name under which a piece is stored in its segment's header, so that a
// reader that knows nothing of pieces never writes one under the whole
// file's name.
std::string piece_name(const std::string& name, int k);

// What a segment's header lists, read without decoding: the level, the
// header lines (to the end of the list), and for each line the name a
// selection or a listing goes by (a piece's whole file name, from the
// trailer). ok is false when the segment does not start with a magic line
// or its header has no end.
struct SegmentContents {
  bool ok = false;
  int level = 0;
  std::vector<HeaderEntry> entries;
  std::vector<std::string> real_names;
  bool list_cut = false;
  HeaderEntry cut;
};
SegmentContents read_segment_contents(File& segment, const SegmentExtent& extent);

}  // namespace kelzo
