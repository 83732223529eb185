// Shared set-up for the modelling tests: a fresh stream (tables built, a
// small zeroed history, nothing coded, the generator at its seed), plus a
// stand-in for the predictor's per-bit advance of its coding state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "modelling/coding_state.h"
#include "modelling/numeric.h"

namespace kelzo::testing {

class ModellingTest : public ::testing::Test {
 protected:
  // What the predictor does after a bit is coded: record it and take it
  // into the coding state.
  void advance(int bit) {
    stream.coding_state.last_bit = bit;
    stream.take_coded_bit();
  }
  // The bit just coded, which the models learn at their next step.
  int last_bit() const { return stream.coding_state.last_bit; }

  StreamState stream{0, 1 << 16};
};

// Makes the next draw of the generator return r: the new word is the XOR of
// the words 24 and 55 steps back, so set one to r and the other to 0.
inline void force_next_draw(Random32& random, uint32_t r) {
  const uint32_t c = random.step + 1;
  random.words[(c - 24) & 63] = r;
  random.words[(c + 9) & 63] = 0;
}

}  // namespace kelzo::testing
