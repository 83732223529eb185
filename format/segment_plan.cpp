#include "format/segment_plan.h"

#include <algorithm>
#include <cstdlib>

namespace kelzo {

namespace {

// The file boundary nearest to position (ends holds every file's end).
int64_t nearest_boundary(const std::vector<int64_t>& ends, int64_t position) {
  auto it = std::lower_bound(ends.begin(), ends.end(), position);
  int64_t best = it == ends.end() ? ends.back() : *it;
  if (it != ends.begin() && position - *(it - 1) < best - position) best = *(it - 1);
  return best;
}

}  // namespace

SegmentPlan plan_segments(const std::vector<int64_t>& sizes, int64_t segment_size, int64_t limit) {
  std::vector<int64_t> ends;
  int64_t total = 0;
  for (int64_t size : sizes) ends.push_back(total += size);

  // As many segments as the size goes into the total, rounded to the
  // nearest count (half a segment's worth rounds up).
  int64_t n = 1;
  if (segment_size > 0) {
    const int64_t rest = total % segment_size;
    n = std::max<int64_t>(1, total / segment_size + (rest >= segment_size - rest ? 1 : 0));
  }
  n = std::min(n, std::max<int64_t>(1, total));
  // Room under the limit for the cuts to move to file boundaries: each of a
  // segment's two cuts may move a quarter of a segment, so a segment of
  // two thirds of the limit stays under it.
  const int64_t cap = limit - 1;
  const int64_t roomy = std::max<int64_t>(1, cap - cap / 3);
  n = std::max(n, (total + roomy - 1) / roomy);

  std::vector<int64_t> cuts = {0};
  const int64_t target = n > 0 ? total / n : total;
  for (int64_t k = 1; k < n; ++k) {
    const int64_t ideal = static_cast<int64_t>(static_cast<__int128>(total) * k / n);
    int64_t cut = ideal;
    if (!ends.empty()) {
      const int64_t b = nearest_boundary(ends, ideal);
      // A quarter of a segment: cutting a text file, a database or an
      // executable (whose later pieces are not seen as one) costs more than
      // that imbalance does (on 30 MB of real files in 8 segments at level 4,
      // an eighth left the archive 1.6 % larger than one segment, a quarter
      // 0.9 %).
      if (std::abs(b - ideal) <= target / 4 && b > cuts.back() && b < total && b - cuts.back() <= cap)
        cut = b;
    }
    if (cut > cuts.back()) cuts.push_back(cut);
  }
  cuts.push_back(total);

  SegmentPlan plan(cuts.size() - 1);
  int64_t start = 0;
  std::size_t segment = 0;
  for (std::size_t file = 0; file < sizes.size(); ++file) {
    const int64_t end = start + sizes[file];
    // The segment the file starts in; an empty file goes there whole.
    while (segment + 1 < plan.size() && start >= cuts[segment + 1]) ++segment;
    if (sizes[file] == 0) plan[segment].push_back({file, 0, 0});
    for (std::size_t s = segment; sizes[file] > 0 && s < plan.size() && cuts[s] < end; ++s) {
      const int64_t from = std::max(start, cuts[s]);
      const int64_t to = std::min(end, cuts[s + 1]);
      if (to > from) plan[s].push_back({file, from - start, to - from});
    }
    start = end;
  }
  return plan;
}

}  // namespace kelzo
