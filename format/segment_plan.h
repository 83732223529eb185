// Cutting the files of a new archive into segments.
//
// The files come in storage order with their sizes; their bytes, one file
// after another, are cut into contiguous segments of about equal size, as
// many as the segment size asked for gives (the total divided by it,
// rounded). The cut depends on the sizes and that segment size alone, never
// on the threads that code it, so any machine cuts the same files alike. A
// cut that falls inside a file splits it into pieces in consecutive
// segments; a cut is moved to a nearby file boundary when that costs little
// balance (at most a quarter of a segment), so that tiny pieces are avoided.
// Every segment holds less than `limit` bytes (the header's sizes and their
// sum are signed 32-bit numbers, so the format's own limit is 2^31), which
// can make more segments than asked. Empty files go with the segment their
// position falls in.
#pragma once

#include <cstdint>
#include <vector>

namespace kelzo {

// The format's bound on a segment's file sizes: their sum stays below it.
inline constexpr int64_t format_size_limit = int64_t{1} << 31;

// One header line of a segment: the whole file (offset 0, length its size)
// or a piece of it.
struct SegmentPart {
  std::size_t file = 0;  // index in the storage-ordered list
  int64_t offset = 0;
  int64_t length = 0;
};

using SegmentPlan = std::vector<std::vector<SegmentPart>>;

// Cuts files of the given sizes into segments of about segment_size bytes
// (0: one segment), more when one would reach limit. Always at least one
// segment (an empty archive is one).
SegmentPlan plan_segments(const std::vector<int64_t>& sizes, int64_t segment_size, int64_t limit);

// The segment size a cut takes when none is given: on 30 MB of real files
// it cost less than 0.1 % at levels 1 and 4 against one segment and made 7
// segments (README, "Segments", has the figures).
inline constexpr int64_t default_segment_size = int64_t{4} << 20;

}  // namespace kelzo
