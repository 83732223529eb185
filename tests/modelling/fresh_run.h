// The one reset of the run state that every test fixture starts from: the
// tables built, a zeroed history of a chosen size, nothing coded and the
// run's generator reseeded, as at the start of a run.
#pragma once

#include <cstdint>
#include <cstring>

#include "modelling/coding_state.h"
#include "modelling/numeric.h"

namespace kelzo::testing {

inline void reset_run_state(int32_t history_size) {
  init_modelling_tables();
  history.set_size(history_size);
  std::memset(history.bytes.data, 0, static_cast<std::size_t>(history_size));
  coding_state = CodingState{};
  random32.seed();
}

}  // namespace kelzo::testing
