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

// The segment size a cut takes when none is given: the history the models
// of the level look back over (512 KiB << level: 8 MiB at level 4), and at
// least 4 MiB. A segment shorter than the history leaves the models' reach
// unused: on a 120 MB documentation tree at level 4, 8 MiB segments made
// 3.3 % less than 4 MiB ones. On 30 MB of real files 4 MiB cost less than
// 0.1 % at level 1 against one segment, and 8 MiB at level 4 gained 0.5 %
// (README, "Segments", has the figures).
constexpr int64_t default_segment_size(int level) {
  const int64_t history = int64_t{512 << 10} << level;
  return history > (int64_t{4} << 20) ? history : int64_t{4} << 20;
}

}  // namespace kelzo
