// Puts the process into the state of a fresh run at a chosen level: zero
// history of 8 x mem_unit bytes, nothing coded, the generator reseeded and no
// model set yet (the next predicted bit creates a new one).
#pragma once

#include <cstdint>
#include <cstring>

#include "modelling/coding_state.h"
#include "modelling/numeric.h"
#include "models/model_set.h"

namespace kelzo::testing {

inline void start_fresh_run(int lvl) {
  init_modelling_tables();
  ModelSet::release();
  level = lvl;
  const int32_t n = static_cast<int32_t>(8 * mem_unit());
  history.set_size(n);
  std::memset(history.bytes.data, 0, static_cast<std::size_t>(n));
  coding_state = CodingState{};
  random32.seed();
}

}  // namespace kelzo::testing
