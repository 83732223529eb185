// Drives a stream's coding state the way the predictor does, so a context
// model can be run on a chosen byte sequence without the coder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "modelling/coding_state.h"

namespace kelzo::testing {

// Each test starts from a fresh stream: zero history, nothing coded. Level 0
// keeps the mem_unit-sized maps small (64 KiB units); the models' contexts do
// not depend on the level.
class ByteStreamTest : public ::testing::Test {
 protected:
  static constexpr int32_t history_size = 1 << 16;

  void SetUp() override { reset_stream(); }

  // A fresh stream at lvl; a model made on the one before must be made again.
  void reset_stream(int lvl = 0) { stream = std::make_unique<StreamState>(lvl, history_size); }

  // Completes one whole byte, leaving the state at the next byte start.
  void push_byte(uint8_t b) {
    CodingState& cs = stream->coding_state;
    stream->history.at(cs.byte_count) = b;
    cs.byte_count += 1;
    cs.last4 = (cs.last4 << 8) | b;
    cs.partial_byte = 1;
    cs.bit_index = 0;
    cs.last_bit = b & 1;
  }

  // One coded bit, as the predictor's update takes it.
  void push_bit(int bit) {
    stream->coding_state.last_bit = bit;
    stream->take_coded_bit();
  }

  std::unique_ptr<StreamState> stream;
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
    model = std::make_unique<Model>(*stream);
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
