// The predictor: the coding state it advances, the refiner hash, the refiner
// contexts and the two weighted means of the final refinement.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "coder_fixture.h"
#include "coding/bit_predictor.h"
#include "modelling/prob_refiner.h"

namespace kelzo::testing {
namespace {

TEST(RefinerHash, FixedValues) {
  struct Case {
    uint32_t a, b, c, mask, value;
  };
  const Case cases[] = {
      {0, 0, 0, 0xFFFFFFFF, 0},
      {1, 0, 0, 65535, 14405},
      {0, 0, 0xFFFFFFFF, 65535, 33649},
  };
  for (const Case& c : cases) EXPECT_EQ(refiner_hash(c.a, c.b, c.c) & c.mask, c.value);
}

// Rounded to nearest with weights adding up to a power of two, so a
// probability that every refiner passes on unchanged comes out unchanged.
TEST(FinalRefinement, MeansKeepAnUnbentProbability) {
  for (int p = 0; p < 4096; ++p) {
    ASSERT_EQ(blend_order0(p, p), p);
    ASSERT_EQ(blend_final(p, p, p, p), p);
  }
  EXPECT_EQ(blend_final(4095, 4095, 4095, 4095), 4095);
  EXPECT_EQ(blend_order0(0, 4095), 1536);  // (3 * 4095 + 4) >> 3
}

class BitPredictorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = File::open_temporary("coded");
    coder = std::make_unique<ArithmeticCoder>(CoderMode::compress, out, 1);
  }
  const BitPredictor& predictor() const { return coder->predictor(); }
  const StreamState& stream() const { return predictor().stream; }

  File out;
  std::unique_ptr<ArithmeticCoder> coder;
};

TEST_F(BitPredictorTest, StartsAtOneHalf) { EXPECT_EQ(predictor().probability(), 2048); }

TEST_F(BitPredictorTest, EightBitsMakeOneByte) {
  coder->compress_byte(0xA5);
  EXPECT_EQ(stream().back(1), 0xA5);
  EXPECT_EQ(stream().coding_state.byte_count, 1u);
  EXPECT_EQ(stream().coding_state.partial_byte, 1u);
  EXPECT_EQ(stream().coding_state.bit_index, 0);
  EXPECT_EQ(stream().coding_state.last4, 0xA5u);
  coder->compress_byte(0x3C);
  EXPECT_EQ(stream().coding_state.last4, 0xA53Cu);
  EXPECT_EQ(stream().back(2), 0xA5);
}

// The contexts of the rows the five refiners read at the last update: a
// refiner keeps the first of its two points, `row_points` to a row.
TEST_F(BitPredictorTest, RefinerContexts) {
  using Contexts = std::array<uint32_t, 5>;
  const auto used_contexts = [this] {
    const BitPredictor::Refiners& r = *predictor().refiners;
    constexpr uint32_t row = ProbRefiner::row_points;
    return Contexts{r.o0.selected / row, r.o1.selected / row, r.o2.selected / row, r.o3.selected / row,
                    r.coarse3.selected / row};
  };
  // First bit of the run, a 0: pb = 2 and b1 = b2 = b3 = 0.
  coder->code_bit(0);
  EXPECT_EQ(used_contexts(), (Contexts{2, 2, 33649 ^ 2, 2, 2 << 4}));
  // At the start of the third byte, after 0x61 0x62.
  for (int i = 6; i >= 0; --i) coder->code_bit((0x61 >> i) & 1);
  coder->compress_byte(0x62);
  EXPECT_EQ(used_contexts(), (Contexts{1, 25089, 30453, 13210, 10298}));
  // Within the byte only pb changes; the hashes of b1, b2, b3 stay.
  coder->code_bit(0);
  coder->code_bit(1);
  EXPECT_EQ(used_contexts(), (Contexts{5, 25093, 30452 ^ 5, 13211 ^ 5, 10282 ^ (5 << 4)}));
}

}  // namespace
}  // namespace kelzo::testing
