// BitPredictor: what the arithmetic coder asks for each bit's probability and
// tells each coded bit.
//
// Owns the stream's state (modelling/coding_state.h: level, coding state,
// history, generator), its model set, the current prediction and the five
// final refiners: everything that changes per coded bit. Held by value in
// the stream's ArithmeticCoder and so lives as long as the stream; one
// thread codes through it. The model set and the refiners are created at
// the first update, never at level 0 (where the coder does not call it).
//
// Call order: `probability` before every bit; `update` once after it, with
// that bit. `update` stores it as `last_bit`, advances the coding state (the
// only writer of `partial_byte`, `bit_index`, `last4`, `byte_count` and the
// history contents), runs the model set once, then refines the result.
//
// Part of the archive format: `refiner_hash`, the five refiner contexts, the
// rate 8 and both weighted means.
// The archive format as a whole: doc/format.md.
#pragma once

#include <cstdint>
#include <memory>

#include "modelling/coding_state.h"
#include "modelling/prob_refiner.h"
#include "models/model_set.h"

namespace kelzo {

// Unsigned 32-bit with wrap-around and logical shifts.
inline constexpr uint32_t refiner_hash(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t h = a * 200002979u + b * 30005491u + c * 50004239u;
  return h ^ (h >> 9) ^ (a >> 2) ^ (b >> 3) ^ (c >> 4);
}

// Weighted means, rounded to nearest, of the first refiner's output with the
// model set's probability, and of the four later refiners' outputs. Both keep
// a probability that every stage passes on unchanged.
inline constexpr int blend_order0(int p0, int p1) { return (3 * p1 + 5 * p0 + 4) >> 3; }
inline constexpr int blend_final(int p2, int p3, int p4, int p5) {
  return (3 * p2 + 6 * p3 + 4 * p4 + 3 * p5 + 8) >> 4;
}

// Rows of the four large refiners: one per 16-bit context. Fuzzing builds
// (KELZO_SMALL_TABLES, see mem_unit) keep 1,024 and fold the contexts onto
// them, so that an input does not set up 17 MB of refiners.
#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
inline constexpr uint32_t large_refiner_rows = 1024;
inline constexpr uint32_t refiner_row(uint32_t context) { return context & (large_refiner_rows - 1); }
#else
inline constexpr uint32_t large_refiner_rows = 65536;
inline constexpr uint32_t refiner_row(uint32_t context) { return context; }
#endif

class BitPredictor {
 public:
  static constexpr int rate = 8;

  // A fresh stream at `level` (its history sized from it) that will code
  // about expected_bytes bytes, when known.
  explicit BitPredictor(int level, uint64_t expected_bytes = UINT64_MAX)
      : stream(level, StreamState::history_bytes_of(level), expected_bytes) {}
  BitPredictor(const BitPredictor&) = delete;
  BitPredictor& operator=(const BitPredictor&) = delete;

  int probability() const { return prediction; }

  void update(int bit) {
    CodingState& cs = stream.coding_state;
    cs.last_bit = bit;
    const bool byte_start = stream.take_coded_bit();

    Refiners* r = refiners.get();
    if (r == nullptr) [[unlikely]] r = create_refiners();

    // The byte-level parts of the contexts change only at byte starts.
    if (byte_start || !contexts_ready) [[unlikely]] start_byte();

    // The four large refiners' rows are known now, before the model set
    // runs: start fetching them so that refining does not wait on memory.
    const uint32_t pb = cs.partial_byte;
    const uint32_t c1 = refiner_row(o1_base + pb), c2 = refiner_row(o2_hash ^ pb),
                   c3 = refiner_row(o3_hash ^ pb), c4 = refiner_row(coarse3_hash ^ (pb << 4));
    r->o1.prefetch_row(c1);
    r->o2.prefetch_row(c2);
    r->o3.prefetch_row(c3);
    r->coarse3.prefetch_row(c4);

    const int p0 = models->predict();

    const int p1 = r->o0.refine(p0, static_cast<int>(pb), rate, bit);
    const int q = blend_order0(p0, p1);
    const int32_t sq = logit(q);
    const int p2 = r->o1.refine_logit(sq, static_cast<int>(c1), rate, bit);
    const int p3 = r->o2.refine_logit(sq, static_cast<int>(c2), rate, bit);
    const int p4 = r->o3.refine_logit(sq, static_cast<int>(c3), rate, bit);
    const int p5 = r->coarse3.refine_logit(sq, static_cast<int>(c4), rate, bit);
    prediction = blend_final(p2, p3, p4, p5);
  }

  struct Refiners {
    ProbRefiner o0{256};
    ProbRefiner o1{large_refiner_rows};
    ProbRefiner o2{large_refiner_rows};
    ProbRefiner o3{large_refiner_rows};
    ProbRefiner coarse3{large_refiner_rows};
  };

  StreamState stream;
  int32_t prediction = 2048;  // 12-bit probability that the next bit is 1
  // Both null before the first update.
  std::unique_ptr<ModelSet> models;
  std::unique_ptr<Refiners> refiners;

 private:
  __attribute__((noinline)) Refiners* create_refiners() {
    refiners = std::make_unique<Refiners>();
    models = std::make_unique<ModelSet>(stream);
    return refiners.get();
  }

  // The parts of the refiner contexts that depend on b1, b2, b3 only.
  void start_byte() {
    const uint32_t b1 = stream.back(1), b2 = stream.back(2), b3 = stream.back(3);
    o1_base = b1 * 256;
    o2_hash = refiner_hash(b1, b2, 0xFFFFFFFFu) & 65535;
    o3_hash = refiner_hash(b1, b2, b3) & 65535;
    coarse3_hash = refiner_hash(b3 >> 4, b1 & 252, b2 & 248) & 65535;
    contexts_ready = true;
  }

  bool contexts_ready = false;
  uint32_t o1_base = 0;
  uint32_t o2_hash = 0;
  uint32_t o3_hash = 0;
  uint32_t coarse3_hash = 0;
};

}  // namespace kelzo
