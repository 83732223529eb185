// The adaptive probability map: start curve, interpolation and training.
#include <cstdint>

#include "modelling/prob_refiner.h"
#include "modelling_fixture.h"

namespace kelzo {
namespace {

using testing::ModellingTest;

// Each context owns a row of 33 points spaced 128 apart in the logit domain, holding probabilities
// scaled by 16: point 16 is sigmoid(0) * 16 = 2047 * 16 = 32752.
TEST_F(ModellingTest, RefinerStartsAsTheIdentityCurve) {
  ProbRefiner r(3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(r.refiner_table[c * 33 + 0], 0);
    EXPECT_EQ(r.refiner_table[c * 33 + 16], 32752);
    EXPECT_EQ(r.refiner_table[c * 33 + 17], 40784);
    EXPECT_EQ(r.refiner_table[c * 33 + 32], 65520);
    for (int j = 0; j < 33; ++j) ASSERT_EQ(r.refiner_table[c * 33 + j], sigmoid((j - 16) * 128) * 16);
  }
  EXPECT_EQ(r.selected, 0u);
}

// Reading row 1 keeps the first call's training, which lands in row 0, out of the result.
// Interpolation makes the mapping inexact: logit(2048) = 1 gives (32752 * 127 + 40784) >> 11 =
// 2050.
TEST_F(ModellingTest, RefinerFirstCallMapping) {
  const int cases[][2] = {{2048, 2050}, {0, 0}, {1, 0}, {4094, 4094}, {4095, 4094}, {1000, 1001}, {3000, 2999}};
  for (const auto& c : cases) {
    ProbRefiner r(2);
    EXPECT_EQ(r.refine(c[0], 1, 8, last_bit()), c[1]) << "p = " << c[0];
  }
}

TEST_F(ModellingTest, RefinerTrainsThePointsItReadLast) {
  ProbRefiner r(1);
  EXPECT_EQ(r.refine(2048, 0, 8, last_bit()), 2050);
  EXPECT_EQ(r.selected, 16u);
  struct Step {
    int result, e16, e17;
  };
  // Training precedes the read within a call, so each result already reflects its row's entries:
  // 32752 + ((65790 - 32752) >> 8) = 32881.
  const Step steps[] = {{2058, 32881, 40881}, {2066, 33009, 40978}, {2074, 33137, 41074}};
  stream.coding_state.last_bit = 1;
  for (const Step& s : steps) {
    EXPECT_EQ(r.refine(2048, 0, 8, last_bit()), s.result);
    EXPECT_EQ(r.refiner_table[16], s.e16);
    EXPECT_EQ(r.refiner_table[17], s.e17);
  }
}

TEST_F(ModellingTest, RefinerFirstCallTrainsRowZero) {
  ProbRefiner r(4);
  stream.coding_state.last_bit = 1;
  r.refine(2048, 3, 8, last_bit());
  // Entries 0 and 1 of row 0, not the row read.
  EXPECT_EQ(r.refiner_table[0], 0 + ((65534 + 256 - 0) >> 8));
  EXPECT_EQ(r.refiner_table[1], sigmoid(-1920) * 16 + ((65534 + 256 - sigmoid(-1920) * 16) >> 8));
  EXPECT_EQ(r.refiner_table[3 * 33 + 16], 32752);
  EXPECT_EQ(r.selected, 3u * 33 + 16);
}

TEST_F(ModellingTest, RefinerEntriesStopAtTheirLimits) {
  struct Case {
    int bit;
    uint16_t start, after;
  };
  // Under a 1, 65534 gains (65790 - 65534) >> 8 = 1 while 65535 gains 255 >> 8 = 0, so 16 bits
  // never overflow. Under a 0 the shift rounds down, so even 1 still drops to 0.
  const Case cases[] = {{1, 65535, 65535}, {1, 65534, 65535}, {1, 65280, 65281}, {0, 1, 0}, {0, 0, 0}, {0, 255, 254}};
  for (const Case& c : cases) {
    ProbRefiner r(1);
    r.refine(2048, 0, 8, last_bit());  // reads entries 16 and 17
    // Must follow the first call, which leaves 16 selected; the next call then trains exactly
    // these two.
    r.refiner_table[16] = r.refiner_table[17] = c.start;
    stream.coding_state.last_bit = c.bit;
    r.refine(2048, 0, 8, last_bit());
    EXPECT_EQ(r.refiner_table[16], c.after) << c.start << " bit " << c.bit;
    EXPECT_EQ(r.refiner_table[17], c.after) << c.start << " bit " << c.bit;
    stream.coding_state.last_bit = 0;
  }
}

TEST_F(ModellingTest, RefinerClimbsToExactly65535) {
  ProbRefiner r(1);
  stream.coding_state.last_bit = 1;
  for (int i = 0; i < 5000; ++i) r.refine(4095, 0, 8, last_bit());
  EXPECT_EQ(r.refiner_table[31], 65535);
  EXPECT_EQ(r.refiner_table[32], 65535);
  // With both points full, 65535 * 128 >> 11 = 4095, which the start curve misses by one.
  EXPECT_EQ(r.refine(4095, 0, 8, last_bit()), 4095);
}

}  // namespace
}  // namespace kelzo
