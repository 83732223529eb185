// Bit-history states: the one-byte summary of the bits seen in a context at
// one bit position, the step from one state to the next, and the adaptive map
// that turns a state into a probability and five mixer inputs.
//
// Owns nothing large: `state_table` is constant data; a `StateProbMap` is 256
// 16-bit entries plus the index chosen by its last prediction, and lives as
// long as the hashed context map that holds it (one per context slot).
//
// Call order: `StateProbMap::predict` (or `add_state_inputs`) exactly once per
// use of its slot; each call first adapts the entry chosen by the previous
// call toward the bit just coded. `advance_state` draws from the stream's
// generator for targets 204 and up, so every caller must make its updates in
// the format's order.
//
// Part of the archive format: the whole table, the random damping rule, the
// initial entries, the update rate 1/256 and the order of the five inputs.
// The archive format as a whole: doc/format.md.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "modelling/mixer.h"
#include "modelling/numeric.h"

namespace kelzo {

// 256 states ordered roughly by total count. State 0 is the empty history
// (every new slot); 253..255 are all zero and, like 145 and 146, no
// transition leads to them. From 148 up the states come in groups of four
// with a count k rising by one per group: (0, k), (k+1, 0), (k, 1), (1, k) as
// (zeros, ones), so four states down is one count less of the same kind.
struct StateTable {
  struct State {
    uint8_t next0;  // state after a 0 bit
    uint8_t next1;  // state after a 1 bit
    uint8_t zeros;  // 0 bits the state stands for
    uint8_t ones;   // 1 bits the state stands for
  };
  State states[256];

  constexpr const State& operator[](int s) const { return states[s]; }
};

inline constexpr StateTable state_table = {{
    {1, 2, 0, 0}, {3, 5, 1, 0}, {4, 6, 0, 1}, {7, 10, 2, 0},  // 0
    {8, 12, 1, 1}, {9, 13, 1, 1}, {11, 14, 0, 2}, {15, 19, 3, 0},  // 4
    {16, 23, 2, 1}, {17, 24, 2, 1}, {18, 25, 2, 1}, {20, 27, 1, 2},  // 8
    {21, 28, 1, 2}, {22, 29, 1, 2}, {26, 30, 0, 3}, {31, 33, 4, 0},  // 12
    {32, 35, 3, 1}, {32, 35, 3, 1}, {32, 35, 3, 1}, {32, 35, 3, 1},  // 16
    {34, 37, 2, 2}, {34, 37, 2, 2}, {34, 37, 2, 2}, {34, 37, 2, 2},  // 20
    {34, 37, 2, 2}, {34, 37, 2, 2}, {36, 39, 1, 3}, {36, 39, 1, 3},  // 24
    {36, 39, 1, 3}, {36, 39, 1, 3}, {38, 40, 0, 4}, {41, 43, 5, 0},  // 28
    {42, 45, 4, 1}, {42, 45, 4, 1}, {44, 47, 3, 2}, {44, 47, 3, 2},  // 32
    {46, 49, 2, 3}, {46, 49, 2, 3}, {48, 51, 1, 4}, {48, 51, 1, 4},  // 36
    {50, 52, 0, 5}, {53, 43, 6, 0}, {54, 57, 5, 1}, {54, 57, 5, 1},  // 40
    {56, 59, 4, 2}, {56, 59, 4, 2}, {58, 61, 3, 3}, {58, 61, 3, 3},  // 44
    {60, 63, 2, 4}, {60, 63, 2, 4}, {62, 65, 1, 5}, {62, 65, 1, 5},  // 48
    {50, 66, 0, 6}, {67, 55, 7, 0}, {68, 57, 6, 1}, {68, 57, 6, 1},  // 52
    {70, 73, 5, 2}, {70, 73, 5, 2}, {72, 75, 4, 3}, {72, 75, 4, 3},  // 56
    {74, 77, 3, 4}, {74, 77, 3, 4}, {76, 79, 2, 5}, {76, 79, 2, 5},  // 60
    {62, 81, 1, 6}, {62, 81, 1, 6}, {64, 82, 0, 7}, {83, 69, 8, 0},  // 64
    {84, 71, 7, 1}, {84, 71, 7, 1}, {86, 73, 6, 2}, {86, 73, 6, 2},  // 68
    {44, 59, 5, 3}, {44, 59, 5, 3}, {58, 61, 4, 4}, {58, 61, 4, 4},  // 72
    {60, 49, 3, 5}, {60, 49, 3, 5}, {76, 89, 2, 6}, {76, 89, 2, 6},  // 76
    {78, 91, 1, 7}, {78, 91, 1, 7}, {80, 92, 0, 8}, {93, 69, 9, 0},  // 80
    {94, 87, 8, 1}, {94, 87, 8, 1}, {96, 45, 7, 2}, {96, 45, 7, 2},  // 84
    {48, 99, 2, 7}, {48, 99, 2, 7}, {88, 101, 1, 8}, {88, 101, 1, 8},  // 88
    {80, 102, 0, 9}, {103, 69, 10, 0}, {104, 87, 9, 1}, {104, 87, 9, 1},  // 92
    {106, 57, 8, 2}, {106, 57, 8, 2}, {62, 109, 2, 8}, {62, 109, 2, 8},  // 96
    {88, 111, 1, 9}, {88, 111, 1, 9}, {80, 112, 0, 10}, {113, 85, 11, 0},  // 100
    {114, 87, 10, 1}, {114, 87, 10, 1}, {116, 57, 9, 2}, {116, 57, 9, 2},  // 104
    {62, 119, 2, 9}, {62, 119, 2, 9}, {88, 121, 1, 10}, {88, 121, 1, 10},  // 108
    {90, 122, 0, 11}, {123, 85, 12, 0}, {124, 97, 11, 1}, {124, 97, 11, 1},  // 112
    {126, 57, 10, 2}, {126, 57, 10, 2}, {62, 129, 2, 10}, {62, 129, 2, 10},  // 116
    {98, 131, 1, 11}, {98, 131, 1, 11}, {90, 132, 0, 12}, {133, 85, 13, 0},  // 120
    {134, 97, 12, 1}, {134, 97, 12, 1}, {136, 57, 11, 2}, {136, 57, 11, 2},  // 124
    {62, 139, 2, 11}, {62, 139, 2, 11}, {98, 141, 1, 12}, {98, 141, 1, 12},  // 128
    {90, 142, 0, 13}, {143, 95, 14, 0}, {144, 97, 13, 1}, {144, 97, 13, 1},  // 132
    {68, 57, 12, 2}, {68, 57, 12, 2}, {62, 81, 2, 12}, {62, 81, 2, 12},  // 136
    {98, 147, 1, 13}, {98, 147, 1, 13}, {100, 148, 0, 14}, {149, 95, 15, 0},  // 140
    {150, 107, 14, 1}, {150, 107, 14, 1}, {108, 151, 1, 14}, {108, 151, 1, 14},  // 144
    {100, 152, 0, 15}, {153, 95, 16, 0}, {154, 107, 15, 1}, {108, 155, 1, 15},  // 148
    {100, 156, 0, 16}, {157, 95, 17, 0}, {158, 107, 16, 1}, {108, 159, 1, 16},  // 152
    {100, 160, 0, 17}, {161, 105, 18, 0}, {162, 107, 17, 1}, {108, 163, 1, 17},  // 156
    {110, 164, 0, 18}, {165, 105, 19, 0}, {166, 117, 18, 1}, {118, 167, 1, 18},  // 160
    {110, 168, 0, 19}, {169, 105, 20, 0}, {170, 117, 19, 1}, {118, 171, 1, 19},  // 164
    {110, 172, 0, 20}, {173, 105, 21, 0}, {174, 117, 20, 1}, {118, 175, 1, 20},  // 168
    {110, 176, 0, 21}, {177, 105, 22, 0}, {178, 117, 21, 1}, {118, 179, 1, 21},  // 172
    {110, 180, 0, 22}, {181, 115, 23, 0}, {182, 117, 22, 1}, {118, 183, 1, 22},  // 176
    {120, 184, 0, 23}, {185, 115, 24, 0}, {186, 127, 23, 1}, {128, 187, 1, 23},  // 180
    {120, 188, 0, 24}, {189, 115, 25, 0}, {190, 127, 24, 1}, {128, 191, 1, 24},  // 184
    {120, 192, 0, 25}, {193, 115, 26, 0}, {194, 127, 25, 1}, {128, 195, 1, 25},  // 188
    {120, 196, 0, 26}, {197, 115, 27, 0}, {198, 127, 26, 1}, {128, 199, 1, 26},  // 192
    {120, 200, 0, 27}, {201, 115, 28, 0}, {202, 127, 27, 1}, {128, 203, 1, 27},  // 196
    {120, 204, 0, 28}, {205, 115, 29, 0}, {206, 127, 28, 1}, {128, 207, 1, 28},  // 200
    {120, 208, 0, 29}, {209, 125, 30, 0}, {210, 127, 29, 1}, {128, 211, 1, 29},  // 204
    {130, 212, 0, 30}, {213, 125, 31, 0}, {214, 137, 30, 1}, {138, 215, 1, 30},  // 208
    {130, 216, 0, 31}, {217, 125, 32, 0}, {218, 137, 31, 1}, {138, 219, 1, 31},  // 212
    {130, 220, 0, 32}, {221, 125, 33, 0}, {222, 137, 32, 1}, {138, 223, 1, 32},  // 216
    {130, 224, 0, 33}, {225, 125, 34, 0}, {226, 137, 33, 1}, {138, 227, 1, 33},  // 220
    {130, 228, 0, 34}, {229, 125, 35, 0}, {230, 137, 34, 1}, {138, 231, 1, 34},  // 224
    {130, 232, 0, 35}, {233, 125, 36, 0}, {234, 137, 35, 1}, {138, 235, 1, 35},  // 228
    {130, 236, 0, 36}, {237, 125, 37, 0}, {238, 137, 36, 1}, {138, 239, 1, 36},  // 232
    {130, 240, 0, 37}, {241, 125, 38, 0}, {242, 137, 37, 1}, {138, 243, 1, 37},  // 236
    {130, 244, 0, 38}, {245, 135, 39, 0}, {246, 137, 38, 1}, {138, 247, 1, 38},  // 240
    {140, 248, 0, 39}, {249, 135, 40, 0}, {250, 69, 39, 1}, {80, 251, 1, 39},  // 244
    {140, 252, 0, 40}, {249, 135, 41, 0}, {250, 69, 40, 1}, {80, 251, 1, 40},  // 248
    {140, 252, 0, 41}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},  // 252
}};

// Where a step into state n ends: a step into n >= 204 is kept only when the
// low 32 - k bits of a fresh draw are zero, k = (452 - n) >> 3; otherwise the
// history lands four states lower, which damps the longest runs.
inline int damp_step(int n, Random32& random) {
  if (n >= 204) {
    const uint32_t r = random.next();
    const int k = (452 - n) >> 3;
    if ((r << k) != 0) n -= 4;
  }
  return n;
}

// The state after `bit`.
inline int advance_state(int state, int bit, Random32& random) {
  assert(state >= 0 && state < 256 && (bit == 0 || bit == 1));
  return damp_step(bit ? state_table[state].next1 : state_table[state].next0, random);
}

// The successor table of one bit value: next_states(bit)[4 * state] is the
// state after `bit` before damping. For loops that run with one bit value.
inline const uint8_t* next_states(int bit) { return &state_table[0].next0 + bit; }

// Per-state probability of a 1 in units of 1/65536, adapted at rate 1/256.
class StateProbMap {
 public:
  StateProbMap();

  // Adapts the entry chosen by the previous call toward y, the bit just
  // coded, chooses `state` and returns its 12-bit probability.
  int predict(int state, int y) {
    entries[selected] = static_cast<uint16_t>(adapted(entries[selected], y << 16));
    selected = static_cast<uint32_t>(state);
    return entries[state] >> 4;
  }

  // Entry e after learning bit y, for target = y << 16:
  // e + ((target - e + 128) >> 8), signed with an arithmetic shift; stays in
  // 0..65535 (settles at 65409 under 1s and at 128 under 0s). Context maps
  // that update their maps in bulk use this same step.
  static int32_t adapted(int32_t e, int32_t target) { return e + ((target - e + 128) >> 8); }

  uint32_t selected = 0;  // entry chosen by the previous predict
  uint16_t entries[256];
};

// The five inputs of a history whose map gives 12-bit probability p: the
// stretched probability s, the centred probability 2q - 255, s signed by a
// one-sided history, and two confidence inputs for one-sided histories.
// no_zeros, no_ones: the history has seen no 0 bits, resp. no 1 bits.
inline void state_input_values(int p, bool no_zeros, bool no_ones, int16_t x[5]) {
  const int s = logit(p) >> 2;  // arithmetic: -512..511
  const int q = p >> 4;         // 0..255
  x[0] = static_cast<int16_t>(s);
  x[1] = static_cast<int16_t>(2 * q - 255);
  x[2] = static_cast<int16_t>((no_zeros - no_ones) * s);
  x[3] = static_cast<int16_t>((no_zeros ? q : 0) - (no_ones ? 255 - q : 0));
  x[4] = static_cast<int16_t>((no_ones ? q : 0) - (no_zeros ? 255 - q : 0));
}

// Adds the five inputs for `state` through `map`, which first learns y, the
// bit just coded. Returns 1 if state is not 0.
inline int add_state_inputs(NeuralMixer& mixer, int state, StateProbMap& map, int y) {
  int16_t x[5];
  state_input_values(map.predict(state, y), state_table[state].zeros == 0, state_table[state].ones == 0, x);
  for (const int16_t v : x) mixer.add_input(v);
  return state != 0;
}

// The five inputs of `add_state_inputs` for every kind of history and 12-bit
// probability, in rows of eight 16-bit values (the last three zero), so that
// a context map moves a context's inputs with one 16-byte copy. The kind is
// 1 for a history without zeros, 2 for one without ones, 3 for the empty
// history and 0 for the rest.
struct StateInputRows {
  alignas(16) int16_t rows[4][4096][8];
};
extern StateInputRows state_input_rows;

// The kind of every state, as `state_input_rows` indexes them.
inline constexpr std::array<uint8_t, 256> history_kinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (int s = 0; s < 256; ++s) {
    kinds[s] = static_cast<uint8_t>((state_table[s].zeros == 0) + 2 * (state_table[s].ones == 0));
  }
  return kinds;
}();

// Fills `state_input_rows` from the logit table; only
// `init_modelling_tables` calls it, once.
void fill_state_input_rows();

}  // namespace kelzo
