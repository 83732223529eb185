// Fixed-point logistic arithmetic and the pseudo-random generator of a stream.
//
// A probability is a 12-bit integer 0..4095: the chance that the next bit is
// a 1, in units of 1/4096. A logit is an integer -2047..2047 standing for the
// probability 4096 / (1 + e^(-x/256)). `sigmoid` maps logits to
// probabilities, `logit` back, and `log16` gives 16 * log2 x for 16-bit x.
//
// Owns: `logit_table`, `log16_table` (process-wide and read-only once built:
// `init_modelling_tables` builds them, with the other shared tables of the
// modelling folder, exactly once, whichever thread calls it first, and every
// stream's state calls it before any model runs). A `Random32` belongs to one
// stream (modelling/coding_state.h).
//
// Call order: `init_modelling_tables` (further calls, from any thread, wait
// for the first to finish and then do nothing), then any of the readers. The per-bit path trusts its callers:
// `logit` takes only 0..4095 and `log16` only 0..65535; neither checks.
//
// Part of the archive format: every value below. The interpolation points of
// `sigmoid`, the tables' building rules and the generator's seeds and taps
// decide every prediction, so the decompressor must reproduce them exactly.
// The archive format as a whole: doc/format.md.
#pragma once

#include <cassert>
#include <cstdint>

namespace kelzo {

// Named scales of the logistic domain.
inline constexpr int probability_bits = 12;                  // probabilities 0..4095
inline constexpr int probability_one = 1 << probability_bits;
inline constexpr int logit_limit = 2047;                     // logits -2047..2047
inline constexpr int sigmoid_step_bits = 7;                  // 128 logits between points

// sigmoid at the logits -2048, -1920, ..., 2048. Stored, not computed: the
// rounding of these points is part of the format.
inline constexpr int32_t sigmoid_points[33] = {
    1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
    310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
    3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

// Logit -> probability: linear interpolation between the points, rounded to
// nearest. Accepts any integer; 0 and 4095 occur only outside -2047..2047.
inline int sigmoid(int32_t x) {
  if (x > logit_limit) return probability_one - 1;
  if (x < -logit_limit) return 0;
  // Arithmetic shift: i = floor(x / 128) + 16, in 0..31.
  const int32_t i = (x >> sigmoid_step_bits) + 16;
  const int32_t w = x & 127;
  // Headroom: 4094 * 128 + 64 is far below 2^31.
  return (sigmoid_points[i] * (128 - w) + sigmoid_points[i + 1] * w + 64) >> sigmoid_step_bits;
}

extern int16_t logit_table[4096];
extern uint8_t log16_table[65536];

// Probability -> the least logit whose sigmoid reaches it (2047 for 4095).
inline int logit(int p) {
  assert(p >= 0 && p < probability_one);
  return logit_table[p];
}

// floor(16 * log2 x) for 16-bit x, except at the values where the building
// rule's accumulated rounding lands on the next whole number; 0 for x < 2.
inline int log16(int x) {
  assert(x >= 0 && x < 65536);
  return log16_table[x];
}

// Lagged-Fibonacci generator over 64 words with taps 24 and 55 steps back.
// Bit-history updates are its only user; compressor and decompressor draw the
// same numbers because they make the same updates in the same order.
class Random32 {
 public:
  Random32() { seed(); }

  // Fixed seeds: 123456789, 987654321, then a simple recurrence.
  void seed();

  uint32_t next() {
    const uint32_t c = ++step;
    words[c & 63] = words[(c - 24) & 63] ^ words[(c + 9) & 63];
    return words[c & 63];
  }

  uint32_t words[64];
  uint32_t step = 0;  // draws so far; word (step mod 64) is the newest
};

// Builds `logit_table`, `log16_table`, `state_input_rows` and
// `run_magnitudes` the first time it is called; later calls, from any
// thread, only wait until that first call has finished.
void init_modelling_tables();

}  // namespace kelzo
