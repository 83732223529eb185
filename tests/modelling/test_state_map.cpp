// Bit-history states, their damping, state maps and the five state inputs.
#include <array>
#include <cstdint>

#include "modelling/mixer.h"
#include "modelling/state_map.h"
#include "modelling_fixture.h"

namespace kelzo {
namespace {

using testing::force_next_draw;
using testing::ModellingTest;

TEST(StateTableTest, ReachabilityAndCountLimits) {
  std::array<bool, 256> reached{};
  int largest = 0;
  for (int s = 0; s < 256; ++s) {
    reached[state_table[s].next0] = reached[state_table[s].next1] = true;
    largest = std::max({largest, int(state_table[s].zeros), int(state_table[s].ones)});
  }
  EXPECT_EQ(largest, 41);
  for (int s : {145, 146, 253, 254, 255}) EXPECT_FALSE(reached[s]) << s;
  for (int s : {253, 254, 255}) {
    const auto& st = state_table[s];
    EXPECT_EQ(st.next0 | st.next1 | st.zeros | st.ones, 0) << s;
  }
}

// From 148 up the states come in fours, (0,k) (k+1,0) (k,1) (1,k), k = 15 at 148.
TEST(StateTableTest, GroupsOfFourFromState148) {
  for (int s = 148; s < 252; ++s) {
    const int k = 15 + (s - 148) / 4;
    const int expect[4][2] = {{0, k}, {k + 1, 0}, {k, 1}, {1, k}};
    EXPECT_EQ(state_table[s].zeros, expect[s % 4][0]) << s;
    EXPECT_EQ(state_table[s].ones, expect[s % 4][1]) << s;
  }
  EXPECT_EQ(state_table[252].zeros, 0);
  EXPECT_EQ(state_table[252].ones, 41);
  // 249..252 lead to themselves on their majority bit.
  EXPECT_EQ(state_table[249].next0, 249);
  EXPECT_EQ(state_table[250].next0, 250);
  EXPECT_EQ(state_table[251].next1, 251);
  EXPECT_EQ(state_table[252].next1, 252);
}

TEST_F(ModellingTest, StateMapInitialEntries) {
  const StateProbMap map;
  const int cases[][2] = {{0, 32768},  {1, 504},    {2, 65031},   {3, 254},   {4, 32768},
                          {6, 65281},  {15, 127},   {30, 65408},  {249, 12},  {252, 65523},
                          {253, 32768}, {254, 32768}, {255, 32768}};
  for (const auto& c : cases) EXPECT_EQ(map.entries[c[0]], c[1]) << "state " << c[0];
  EXPECT_EQ(map.selected, 0u);
}

TEST_F(ModellingTest, StateMapAdaptsThePreviouslySelectedEntry) {
  StateProbMap map;
  stream.coding_state.last_bit = 0;
  EXPECT_EQ(map.predict(4, last_bit()), 2048);  // first call adapts entry 0 with the initial bit 0
  EXPECT_EQ(map.entries[0], 32640);
  EXPECT_EQ(map.entries[4], 32768);
  stream.coding_state.last_bit = 1;
  map.predict(7, last_bit());
  EXPECT_EQ(map.entries[4], 32896);
}

TEST_F(ModellingTest, StateMapEntriesSettleInsideTheirLimits) {
  struct Case {
    int state, bit, settles_at;
  };
  // Under 1s an entry climbs to 65409 and stops; under 0s it falls to 128.
  // Entries that start beyond a limit stay there until the other bit arrives.
  const Case cases[] = {{0, 1, 65409}, {0, 0, 128}, {252, 1, 65523}, {15, 0, 127}, {2, 1, 65409}};
  for (const Case& c : cases) {
    StateProbMap map;
    map.predict(c.state, last_bit());
    stream.coding_state.last_bit = c.bit;
    for (int i = 0; i < 5000; ++i) map.predict(c.state, last_bit());
    EXPECT_EQ(map.entries[c.state], c.settles_at) << "state " << c.state << " bit " << c.bit;
  }
}

TEST_F(ModellingTest, AdvanceStateBelow204DrawsNothing) {
  EXPECT_EQ(advance_state(0, 1, stream.random), 2);
  EXPECT_EQ(advance_state(2, 0, stream.random), 4);
  EXPECT_EQ(advance_state(200, 0, stream.random), 120);
  EXPECT_EQ(stream.random.step, 0u);
}

TEST_F(ModellingTest, AdvanceStateUsesTheRunsGenerator) {
  // The first two draws after seeding are even, then odd.
  EXPECT_EQ(advance_state(200, 1, stream.random), 204);
  EXPECT_EQ(advance_state(200, 1, stream.random), 200);
  EXPECT_EQ(stream.random.step, 2u);
}

// A step into n >= 204 is kept only when the low 32 - k bits of the draw are
// zero, k = (452 - n) >> 3; otherwise it lands four states lower.
TEST_F(ModellingTest, AdvanceStateDampingByTarget) {
  struct Case {
    int state, bit, target, k;
  };
  const Case cases[] = {{200, 1, 204, 31}, {201, 0, 205, 30}, {208, 1, 212, 30}, {209, 0, 213, 29},
                        {216, 1, 220, 29}, {217, 0, 221, 28}, {228, 1, 232, 27}, {236, 1, 240, 26},
                        {240, 1, 244, 26}, {241, 0, 245, 25}, {244, 1, 248, 25}, {249, 0, 249, 25},
                        {252, 1, 252, 25}, {251, 1, 251, 25}};
  for (const Case& c : cases) {
    const int low_bits = 32 - c.k;
    force_next_draw(stream.random, 1u << low_bits);  // low bits clear: kept
    EXPECT_EQ(advance_state(c.state, c.bit, stream.random), c.target) << c.state;
    force_next_draw(stream.random, 0);
    EXPECT_EQ(advance_state(c.state, c.bit, stream.random), c.target) << c.state;
    force_next_draw(stream.random, 1u << (low_bits - 1));  // highest of the low bits set: damped
    EXPECT_EQ(advance_state(c.state, c.bit, stream.random), c.target - 4) << c.state;
    force_next_draw(stream.random, 0xFFFFFFFFu);
    EXPECT_EQ(advance_state(c.state, c.bit, stream.random), c.target - 4) << c.state;
  }
}

struct InputsCase {
  int state;
  std::array<int, 5> inputs;
  int known;
};

// Expected inputs written out from each state's first prediction p:
// s = logit(p) >> 2, q = p >> 4.
TEST_F(ModellingTest, StateInputsByKindOfHistory) {
  // state 0: the first call adapts entry 0 with bit 0 before reading it,
  // 32768 -> 32640, so p 2040, q 127. state 2 (one 1): p 4064, s 312, q 254.
  // state 1 (one 0): p 31, s -314, q 1. state 4 (1 and 1): p 2048.
  // state 255 (empty row, not a real history): p 2048, counts both 0.
  const InputsCase cases[] = {
      {0, {logit(2040) >> 2, -1, 0, -1, -1}, 0},
      {2, {logit(4064) >> 2, 253, logit(4064) >> 2, 254, -1}, 1},
      {1, {logit(31) >> 2, -253, -(logit(31) >> 2), -254, 1}, 1},
      {4, {0, 1, 0, 0, 0}, 1},
      {255, {0, 1, 0, 1, 1}, 1},
  };
  for (const InputsCase& c : cases) {
    NeuralMixer mixer(8, 1, 1, 0);
    StateProbMap map;
    EXPECT_EQ(add_state_inputs(mixer, c.state, map, last_bit()), c.known) << "state " << c.state;
    ASSERT_EQ(mixer.added_count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mixer.inputs[i], c.inputs[i]) << "state " << c.state << " input " << i;
  }
  EXPECT_EQ(logit(4064) >> 2, 312);
  EXPECT_EQ(logit(31) >> 2, -314);
}

TEST_F(ModellingTest, StateInputsReturnOneForEveryNonEmptyState) {
  StateProbMap map;
  for (int s = 0; s < 256; ++s) {
    NeuralMixer mixer(8, 1, 1, 0);
    EXPECT_EQ(add_state_inputs(mixer, s, map, last_bit()), s != 0 ? 1 : 0) << s;
  }
}

}  // namespace
}  // namespace kelzo
