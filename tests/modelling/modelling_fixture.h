// Shared set-up for the modelling tests: tables built, a small history
// buffer, and a fresh coding state, plus a stand-in for the predictor's
// per-bit advance of that state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "fresh_run.h"
#include "modelling/coding_state.h"
#include "modelling/numeric.h"

namespace kelzo::testing {

class ModellingTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_run_state(1 << 16); }

  // What the predictor does after a bit is coded: record it and take it
  // into the coding state.
  static void advance(int bit) {
    coding_state.last_bit = bit;
    take_coded_bit();
  }
};

// Makes the next draw of the run's generator return r: the new word is the
// XOR of the words 24 and 55 steps back, so set one to r and the other to 0.
inline void force_next_draw(uint32_t r) {
  const uint32_t c = random32.step + 1;
  random32.words[(c - 24) & 63] = r;
  random32.words[(c + 9) & 63] = 0;
}

}  // namespace kelzo::testing
