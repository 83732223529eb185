// Fixed-point logistic arithmetic and the run's one pseudo-random generator.
//
// A probability is a 12-bit integer 0..4095: the chance that the next bit is
// a 1, in units of 1/4096. A logit is an integer -2047..2047 standing for the
// probability 4096 / (1 + e^(-x/256)). `sigmoid` maps logits to
// probabilities, `logit` back, and `log16` gives 16 * log2 x for 16-bit x.
//
// Owns: `logit_table`, `log16_table` (process-wide, built by
// `init_modelling_tables` before any model runs and read-only afterwards) and
// `random32`, the single generator, seeded once with fixed words and never
// reseeded; its sequence runs on through every file of a run.
//
// Call order: `init_modelling_tables` once at start-up (further calls do
// nothing), then any of the readers. The per-bit path trusts its callers:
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

extern Random32 random32;

// Builds `logit_table` and `log16_table` and seeds `random32`. Call once at
// start-up before any model runs; later calls do nothing.
void init_modelling_tables();

}  // namespace kelzo
