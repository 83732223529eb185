// Puts the process into the state of a fresh run at a chosen level: zero
// history of 8 x mem_unit bytes, nothing coded, the generator reseeded and no
// model set yet (the next predicted bit creates a new one).
#pragma once

#include <cstdint>

#include "modelling/coding_state.h"
#include "modelling/fresh_run.h"  // from tests/
#include "models/model_set.h"

namespace kelzo::testing {

inline void start_fresh_run(int lvl) {
  ModelSet::release();
  level = lvl;
  reset_run_state(static_cast<int32_t>(8 * mem_unit()));
}

}  // namespace kelzo::testing
