/*
 * Divides lists of file sizes into segments with plan_segments and compares the plans with
 * expected ones. Each table row passes sizes, a wanted segment size and a limit; describe turns
 * the plan into text, so one string shows both grouping and pieces. A second test uses sizes in
 * the billions and counts bytes instead.
 */
#include "format/segment_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelzo {
namespace {

// A plan written as text: segments separated by " | ", each part
// "file" (whole) or "file@offset+length" (a piece).
std::string describe(const SegmentPlan& plan, const std::vector<int64_t>& sizes) {
  std::string text;
  for (const auto& segment : plan) {
    if (!text.empty()) text += " | ";
    std::string parts;
    for (const SegmentPart& p : segment) {
      if (!parts.empty()) parts += " ";
      parts += std::to_string(p.file);
      // A piece starting at 0 still shows its range when shorter than its file: 100 bytes of a
      // 300-byte file 0 read 0@0+100.
      if (p.offset != 0 || p.length != sizes[p.file])
        parts += "@" + std::to_string(p.offset) + "+" + std::to_string(p.length);
    }
    text += parts;
  }
  return text;
}

TEST(SegmentPlan, CutsIntoBalancedSegmentsAtFileBoundariesWhenCheap) {
  const struct {
    const char* what;
    std::vector<int64_t> sizes;
    // With segment_size 0 the limit sets the count. For 250 bytes under 100, two thirds is 66, so
    // four segments are needed; cuts at 62, 125 and 187 give lengths 62, 63, 62 and 63.
    int64_t segment_size, limit;
    std::string plan;
  } cases[] = {
      {"no segment size, one segment", {10, 20, 30}, 0, 1000, "0 1 2"},
      {"an empty input", {}, 100, 1000, ""},
      {"small inputs stay one segment", {10, 20, 30}, 100, 1000, "0 1 2"},
      {"the count is the total over the size, rounded down", {100, 100, 100, 100}, 180, 1000, "0 1 | 2 3"},
      {"half a segment's worth rounds up", {100, 100, 100, 100, 100, 100}, 240, 1000, "0 1 | 2 3 | 4 5"},
      {"equal files, cut between them", {100, 100, 100, 100}, 100, 1000, "0 | 1 | 2 | 3"},
      {"a cut snaps to a boundary near it", {95, 105}, 100, 1000, "0 | 1"},
      {"a cut far from any boundary splits the file", {300}, 100, 1000, "0@0+100 | 0@100+100 | 0@200+100"},
      {"a piece at each end of a segment", {150, 10, 140}, 150, 1000, "0 | 1 2"},
      {"a long file between two short ones", {10, 400, 10}, 210, 1000, "0 1@0+200 | 1@200+200 2"},
      {"an empty file goes where its position falls", {0, 100, 0, 100, 0}, 100, 1000, "0 1 | 2 3 4"},
      // Two thirds of the limit, so that cuts moved to boundaries stay under it.
      {"the limit makes more segments than asked", {250}, 0, 100, "0@0+62 | 0@62+63 | 0@125+62 | 0@187+63"},
      {"cuts moved to boundaries stay under the limit", {55, 10, 55, 10, 55}, 0, 100, "0 1 | 2 | 3 4"},
  };
  for (const auto& c : cases) {
    const SegmentPlan plan = plan_segments(c.sizes, c.segment_size, c.limit);
    EXPECT_EQ(describe(plan, c.sizes), c.plan) << c.what;
    // A plan without segments and one empty segment both read as empty text, so this check tells
    // them apart: even no input gives one segment.
    ASSERT_FALSE(plan.empty()) << c.what;
    for (const auto& segment : plan) {
      int64_t sum = 0;
      for (const SegmentPart& p : segment) sum += p.length;
      EXPECT_LT(sum, c.limit) << c.what;
    }
  }
}

// Near the format's limit: 2.5 GB with one file of 2.2 GB, no segment
// reaching 2^31 bytes, the pieces contiguous.
TEST(SegmentPlan, LargeInputsStayUnderTheFormatsLimit) {
  const std::vector<int64_t> sizes = {100000000, 2200000000, 200000000};
  const SegmentPlan plan = plan_segments(sizes, 0, format_size_limit);
  ASSERT_EQ(plan.size(), 2u);
  // Bytes of each file placed so far: a piece must start where the previous one ended, and the
  // last comparison shows no tail is left out.
  std::vector<int64_t> done(sizes.size(), 0);
  for (const auto& segment : plan) {
    int64_t sum = 0;
    for (const SegmentPart& p : segment) {
      EXPECT_EQ(p.offset, done[p.file]);
      done[p.file] += p.length;
      sum += p.length;
    }
    EXPECT_LT(sum, format_size_limit);
  }
  EXPECT_EQ(done, sizes);
}

}  // namespace
}  // namespace kelzo
