// Drives the shared coding state the way the predictor does, so a context
// model can be run on a chosen byte sequence without the coder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "modelling/coding_state.h"
#include "modelling/fresh_run.h"  // from tests/

namespace kelzo::testing {

// Each test starts from the state of a fresh run: zero history, nothing coded.
// Level 0 keeps the mem_unit-sized maps small (64 KiB units); the models'
// contexts do not depend on the level.
class ByteStreamTest : public ::testing::Test {
 protected:
  static constexpr int32_t history_size = 1 << 16;

  void SetUp() override {
    saved_level_ = level;
    level = 0;
    reset_stream();
  }
  void TearDown() override { level = saved_level_; }

  static void reset_stream() { reset_run_state(history_size); }

  // Completes one whole byte, leaving the state at the next byte start.
  static void push_byte(uint8_t b) {
    history.at(coding_state.byte_count) = b;
    coding_state.byte_count += 1;
    coding_state.last4 = (coding_state.last4 << 8) | b;
    coding_state.partial_byte = 1;
    coding_state.bit_index = 0;
    coding_state.last_bit = b & 1;
  }

  // One coded bit, as the predictor's update takes it.
  static void push_bit(int bit) {
    coding_state.last_bit = bit;
    take_coded_bit();
  }

 private:
  int saved_level_ = 0;
};

// A byte-start context model (one with `take_byte`) fed as the model set
// feeds it on open bytes: the model runs at the start after each byte.
template <class Model>
class ContextsTest : public ByteStreamTest {
 protected:
  void SetUp() override {
    ByteStreamTest::SetUp();
    restart();
  }
  void restart() {
    reset_stream();
    model = std::make_unique<Model>();
  }
  // Returns the contexts of the last byte start.
  typename Model::Contexts feed(std::string_view bytes) {
    typename Model::Contexts last{};
    for (char ch : bytes) {
      push_byte(static_cast<uint8_t>(ch));
      last = model->take_byte();
    }
    return last;
  }
  std::unique_ptr<Model> model;
};

}  // namespace kelzo::testing
