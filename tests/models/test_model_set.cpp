// The model set: its six weight-set selections, the order hashes, the number
// of inputs per bit at each level, and the match gate.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "modelling/coding_state.h"
#include "modelling/numeric.h"
#include "models/model_set.h"

namespace kelzo::testing {
namespace {

using Values = std::array<int, weight_selections>;

TEST(ModelSetSelections, RangesCoverTheUsedWeightSets) {
  int sum = 0;
  for (int r : selection_ranges) sum += r;
  EXPECT_EQ(sum, 7040);
  EXPECT_LE(sum, ModelSet::mixer_sets);
  EXPECT_EQ(sum + spare_weight_sets, ModelSet::mixer_sets);
}

struct SelectionCase {
  const char* what;
  int n, k;
  uint32_t pb, b1, b2, b3;
  Values values;
};

TEST(ModelSetSelections, ValuesForChosenStates) {
  const SelectionCase cases[] = {
      {"nothing coded", 0, 1, 2, 0, 0, 0, {8 * 8, 0, 8, 0, 32 * 8 + 0, 256}},
      // b1 = b2 = 97, n = 7: selection 1 is 7 + 8 * (8 + 3) = 95.
      {"equal bytes, k 0", 7, 0, 1, 97, 97, 0, {95, 97 * 8 + 1, 4 + 1, 3 * 8 + 3, 3 * 8 + 3, 97}},
      {"equal bytes, k 3", 7, 3, 0b1101, 97, 97, 200,
       {95, 97 * 8 + 0b110, 0b1101 * 4 + 1, 0xC0 + 3 * 8 + 3, (3 * 32 + 3) * 8 + 0x80 + 3,
        3 * 256 + ((0b101 << 5) + (97 >> 3))}},
      // n = 0, b1 < 32, b1 != b2: weight set 0, the one a gated byte uses.
      {"set 0", 0, 4, 0b10110, 31, 30, 0, {0, 31 * 8 + 0b101, 0b10110 * 4, 0, (4 * 32) * 8 + 0x40,
                                           4 * 256 + ((0b0110 << 4) + 1)}},
      // k = 1: selection 5 takes the first bit and the top bit of b3.
      {"k 1", 2, 1, 3, 0x40, 0xFF, 0x80, {2 + 16, 0x40 * 8 + 3, 13, 0x80 + 56 + 2,
                                          (32 + 7) * 8 + ((384 + 64) & 0xC0) + 2,
                                          256 + (((3 << 7) + 0x20) & 0xFF)}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(selection_values(c.n, c.k, c.pb, c.b1, c.b2, c.b3), c.values);
  }
}

// Selection 6 is b1 at bit 0 and, at bit 7, the seven bits coded so far
// followed by the top bit of b1.
TEST(ModelSetSelections, BitWindowAtTheEndsOfTheByte) {
  for (uint32_t b1 : {0u, 1u, 0x7Fu, 0x80u, 0xFFu}) {
    EXPECT_EQ(selection_values(0, 0, 1, b1, 0, 0)[5], static_cast<int>(b1));
    for (uint32_t bits : {0u, 0x15u, 0x7Fu})
      EXPECT_EQ(selection_values(0, 7, 128 + bits, b1, 0, 0)[5], static_cast<int>(1792 + bits * 2 + (b1 >> 7)));
  }
}

// Every value stays below its range, and all-ones inputs reach range - 1.
TEST(ModelSetSelections, LargestValueIsRangeMinusOne) {
  Values largest{};
  for (int k = 0; k < 8; ++k)
    for (uint32_t pb = 1u << k; pb < (2u << k); ++pb)
      for (uint32_t b : {0u, 0x3Fu, 0x80u, 0xFFu})
        for (int n : {0, 7}) {
          const Values v = selection_values(n, k, pb, b, b, b);
          for (int i = 0; i < weight_selections; ++i) {
            ASSERT_GE(v[i], 0);
            ASSERT_LT(v[i], selection_ranges[i]) << "selection " << i + 1;
            largest[i] = std::max(largest[i], v[i]);
          }
        }
  for (int i = 0; i < weight_selections; ++i) EXPECT_EQ(largest[i], selection_ranges[i] - 1) << i + 1;
}

// Runs the model set bit by bit as the predictor does, at a chosen level.
class ModelSetRun : public ::testing::Test {
 protected:
  // A fresh stream at lvl, sized as a run sizes it, and its model set.
  void start(int lvl) {
    stream = std::make_unique<StreamState>(lvl);
    models = std::make_unique<ModelSet>(*stream);
  }

  // One bit: the coding state takes it, then the model set predicts.
  ModelSet& code_bit(int bit) {
    stream->coding_state.last_bit = bit;
    stream->take_coded_bit();
    const int p = models->predict();
    EXPECT_TRUE(p >= 0 && p < 4096);
    return *models;
  }

  // Codes a whole byte; f sees the model set after each of its bits (the
  // last one at the next byte start).
  template <typename F>
  void code_byte(uint8_t b, F&& f) {
    for (int i = 7; i >= 0; --i) f(code_bit((b >> i) & 1));
  }
  void code_byte(uint8_t b) {
    code_byte(b, [](ModelSet&) {});
  }

  std::unique_ptr<StreamState> stream;
  std::unique_ptr<ModelSet> models;
};

TEST_F(ModelSetRun, OrderHashesStartFromZeros) {
  start(1);
  code_byte(0x61);
  ModelSet& m = *models;
  EXPECT_EQ(m.order_hash[0], 0u);
  for (int k = 1; k < ModelSet::order_count; ++k) EXPECT_EQ(m.order_hash[k], 98u) << k;
  code_byte(0x62);
  EXPECT_EQ(m.order_hash[0], 0u);
  EXPECT_EQ(m.order_hash[1], 99u);
  for (int k = 2; k < ModelSet::order_count; ++k) EXPECT_EQ(m.order_hash[k], 25285u) << k;
}

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

struct LevelInputs {
  int level;
  int open_inputs;
  bool level4_models;
};

void PrintTo(const LevelInputs& c, std::ostream* os) {
  *os << "level " << c.level << ", " << c.open_inputs << " inputs";
}

class ModelSetInputs : public ModelSetRun, public ::testing::WithParamInterface<LevelInputs> {};

// 6 inputs before the first byte start (bias, match, run maps), then 60 or
// 360 on every bit of an open byte; the level-4 models exist only from 4 up.
TEST_P(ModelSetInputs, CountsPerBit) {
  const LevelInputs c = GetParam();
  start(c.level);
  const std::vector<uint8_t> data = random_bytes(300, 5);
  for (int i = 6; i >= 0; --i) EXPECT_EQ(code_bit((data[0] >> i) & 1).inputs_added, 6);
  ModelSet& m = code_bit(data[0] & 1);
  EXPECT_EQ(m.inputs_added, c.open_inputs);
  // Each weight set holds every input a bit adds, in whole cache lines.
  EXPECT_GE(m.mixer.input_count, c.open_inputs);
  EXPECT_EQ(m.mixer.input_count % 32, 0);
  EXPECT_EQ(m.sparse != nullptr, c.level4_models);
  EXPECT_EQ(m.word != nullptr, c.level4_models);
  for (std::size_t i = 1; i < data.size(); ++i)
    code_byte(data[i], [&](ModelSet& s) {
      ASSERT_EQ(s.inputs_added, c.open_inputs);
      ASSERT_EQ(s.mixer.selected_count, weight_selections);
    });
}

INSTANTIATE_TEST_SUITE_P(Levels, ModelSetInputs,
                         ::testing::Values(LevelInputs{1, 60, false}, LevelInputs{3, 60, false},
                                           LevelInputs{4, 360, true}),
                         [](const auto& info) { return "level" + std::to_string(info.param.level); });

// A block coded twice: the match over the repeat grows by one per byte, so
// its recorded length passes 640 (open) and 641 (gated). A gated byte gets 3
// inputs and weight set 0. The tail breaks the repeat at its first bit; the
// order hashes then resume without the gated bytes.
TEST_F(ModelSetRun, MatchGateClosesAbove640) {
  start(1);
  const std::vector<uint8_t> block = random_bytes(1000, 9);
  std::vector<uint8_t> data = block;
  data.insert(data.end(), block.begin(), block.end());
  data.push_back(block[0] ^ 0x80);
  for (uint8_t b : random_bytes(20, 10)) data.push_back(b);

  bool saw_640 = false, saw_641 = false, checked_resume = false;
  bool gated_before = false;
  uint32_t previous_open_order1 = 0;
  for (uint8_t b : data) {
    code_byte(b, [&](ModelSet& m) {
      if (stream->coding_state.byte_count == 0) return;  // before the first byte start
      const int32_t s = m.match.start_length;
      if (s > 640) {
        ASSERT_EQ(m.inputs_added, 3);
        ASSERT_EQ(m.mixer.selected_count, 1);
        ASSERT_EQ(m.mixer.selected_sets.data[0], 0);
      } else {
        ASSERT_EQ(m.inputs_added, 60);
      }
      if (stream->coding_state.bit_index != 0) return;
      saw_640 |= s == 640;
      saw_641 |= s == 641;
      if (s > 640) {
        gated_before = true;
        return;
      }
      // At every open byte start order 2 builds on order 1 of the previous
      // open byte start, which after a gated stretch is not back(2).
      const uint32_t b1 = stream->back(1), b2 = stream->back(2);
      EXPECT_EQ(m.order_hash[1], b1 + 1);
      if (stream->coding_state.byte_count > 1) {
        EXPECT_EQ(m.order_hash[2], previous_open_order1 * 257 + b1 + 1);
      }
      if (gated_before) {
        EXPECT_NE(m.order_hash[2], (b2 + 1) * 257 + b1 + 1);
        EXPECT_EQ(b1, block[0] ^ 0x80);
        checked_resume = true;
        gated_before = false;
      }
      previous_open_order1 = m.order_hash[1];
    });
  }
  EXPECT_TRUE(saw_640);
  EXPECT_TRUE(saw_641);
  EXPECT_TRUE(checked_resume);
}

}  // namespace
}  // namespace kelzo::testing
