#include "models/match_model.h"

namespace kelzo {

// 2 x mem_unit entries = 2^(17 + level), a power of two, so the hash is masked.
MatchPredictor::MatchPredictor(StreamState& stream)
    : stream(stream),
      position_table(static_cast<int32_t>(2 * stream.mem_unit()), stream.pages()), table_mask(2 * stream.mem_unit() - 1) {}

}  // namespace kelzo
