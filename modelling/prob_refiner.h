// Adaptive probability map: per context, a piecewise-linear curve over the
// logit axis that bends a probability toward what followed it before.
//
// Owns a table of N rows of 33 unsigned 16-bit points (units of 1/65536);
// point j of a row is the curve at logit (j - 16) * 128. Created with the
// predictor and kept for the whole run.
//
// Call order: `refine` exactly once per coded bit. Each call first trains the
// two points read by the previous call toward y, the bit just coded, then
// reads two new ones. Trusted, not checked: 0 <= p <= 4095, 0 <= context < N.
//
// Part of the archive format: the identity start curve, the training target
// (0, or 65534 + 2^rate, so a point climbs exactly to 65535 and stops), the
// shared step for both points and the interpolation rounding.
// The archive format as a whole: doc/format.md.
#pragma once

#include <cassert>
#include <cstdint>

#include "modelling/numeric.h"
#include "modelling/tracked_array.h"

namespace kelzo {

class ProbRefiner {
 public:
  explicit ProbRefiner(int n);
  ProbRefiner(const ProbRefiner&) = delete;
  ProbRefiner& operator=(const ProbRefiner&) = delete;

  // Interpolation points per context: one at each logit -2048, -1920, ...,
  // 2048, where `sigmoid` has its stored points.
  static constexpr int row_points = 33;
  static_assert(row_points == sizeof sigmoid_points / sizeof sigmoid_points[0]);

  int refine(int p, int context, int rate, int y) { return refine_logit(logit(p), context, rate, y); }

  // `refine` of the probability whose logit is s: for callers that refine
  // one probability in several refiners.
  int refine_logit(int32_t s, int context, int rate, int32_t y) {
    assert(context >= 0 && context < context_count);
    const int32_t target = (y << rate) + y * 65534;
    uint16_t* t = refiner_table.data;
    // Both points take the same step, whatever their interpolation weights.
    t[selected] = static_cast<uint16_t>(t[selected] + ((target - t[selected]) >> rate));
    t[selected + 1] = static_cast<uint16_t>(t[selected + 1] + ((target - t[selected + 1]) >> rate));
    selected = static_cast<uint32_t>(context * row_points + ((s + 2048) >> 7));  // second term 0..31
    const int32_t w = s & 127;
    // Headroom: 65535 * 128 < 2^23.
    return (t[selected] * (128 - w) + t[selected + 1] * w) >> 11;
  }

  // Starts fetching the row of `context` (66 bytes, at most two cache lines)
  // for a coming refine; touches caches only.
  void prefetch_row(uint32_t context) const {
    const uint16_t* row = refiner_table.data + context * row_points;
    __builtin_prefetch(row);
    __builtin_prefetch(row + 32);
  }

  uint32_t selected = 0;  // lower of the two points read by the last refine
  int32_t context_count;
  TrackedArray<uint16_t> refiner_table;  // large ones lie in large pages
};

}  // namespace kelzo
