#include "modelling/prob_refiner.h"

namespace kelzo {

// Every row starts as the identity curve: point j is sigmoid((j - 16) * 128)
// scaled to 16 bits, 0 at the bottom, 32752 in the middle, 65520 at the top.
ProbRefiner::ProbRefiner(int n) : context_count(n) {
  refiner_table.allocate(n * row_points);
  uint16_t* t = refiner_table.data;
  for (int j = 0; j < row_points; ++j) t[j] = static_cast<uint16_t>(sigmoid((j - 16) * 128) * 16);
  repeat_prefix(t, static_cast<int64_t>(n) * row_points, row_points);
}

}  // namespace kelzo
