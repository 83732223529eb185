// Shared set-up for the modelling tests: tables built, a small history
// buffer, and a fresh coding state, plus a stand-in for the predictor's
// per-bit advance of that state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "modelling/coding_state.h"
#include "modelling/numeric.h"

namespace kelzo::testing {

class ModellingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_modelling_tables();
    if (history.bytes.size == 0) history.set_size(1 << 16);
    for (int32_t i = 0; i < history.bytes.size; ++i) history.bytes.data[i] = 0;
    coding_state = CodingState{};
    random32.seed();
  }

  // What the predictor does after a bit is coded: record it, extend the
  // partial byte, and at a byte's end append it to the history.
  static void advance(int bit) {
    CodingState& cs = coding_state;
    cs.last_bit = bit;
    cs.partial_byte = cs.partial_byte * 2 + static_cast<uint32_t>(bit);
    if (++cs.bit_index == 8) {
      const uint8_t byte = static_cast<uint8_t>(cs.partial_byte);
      history.at(cs.byte_count) = byte;
      ++cs.byte_count;
      cs.last4 = (cs.last4 << 8) | byte;
      cs.partial_byte = 1;
      cs.bit_index = 0;
    }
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
