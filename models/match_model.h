// MatchPredictor: finds the most recent earlier place in the history whose
// preceding bytes equal the bytes just coded, and predicts that the byte which
// followed there follows again, more confidently the longer the agreement.
//
// Ownership: each stream's model set creates one instance (the constructor
// allocates `position_table`, 2 x mem_unit entries of 32 bits) and keeps it
// while the stream lasts; nothing is ever reset, so a match can run on from
// one input file into the next.
//
// Call order: `mix_into` once per coded bit, first of all models and whatever
// the match gate decides, after the coding state has taken the bit (at
// `bit_index` 0 the completed byte is already in `history` and `byte_count`).
// It always adds exactly two inputs and returns the length recorded at the
// byte start, which the model set's gate reads.
//
// Trusted, not checked: the stream's history is sized (a power of two) before
// the first call. `context_hash` is always below
// the table size, so the probe needs no bounds test.
//
// Part of the archive format: the hash multiplier 7976, the table size
// 2^(17 + level), the acceptance tests, the backward count capped at 2047 and
// both input formulas.
// The archive format as a whole: doc/format.md.
#pragma once

#include <cstdint>

#include "modelling/coding_state.h"
#include "modelling/mixer.h"
#include "modelling/numeric.h"
#include "modelling/tracked_array.h"

namespace kelzo {

class MatchPredictor {
 public:
  static constexpr int32_t max_length = 2047;
  // 7976 = 8 x 997: each older byte moves three bits up and falls out of the
  // mask after ceil((17 + level) / 3) bytes.
  static constexpr uint32_t hash_multiplier = 7976;

  explicit MatchPredictor(StreamState& stream);
  MatchPredictor(const MatchPredictor&) = delete;
  MatchPredictor& operator=(const MatchPredictor&) = delete;

  // Adds the two match inputs and returns `start_length`.
  int32_t mix_into(NeuralMixer& mixer) {
    if (stream.coding_state.bit_index == 0) start_byte();
    if (match_length > max_length) match_length = max_length;

    int sign = 0;
    if (match_length > 0) {
      const uint32_t n = stream.coding_state.byte_count;
      const uint32_t b = stream.history.at(match_pointer);
      const int k = stream.coding_state.bit_index;
      if (stream.history.at(n - 1) == stream.history.at(match_pointer - 1) &&
          ((b + 256) >> (8 - k)) == stream.coding_state.partial_byte) {
        sign = static_cast<int>((b >> (7 - k)) & 1) * 2 - 1;
      } else {
        match_length = 0;  // dropped; the next byte start looks again
      }
    }
    if (stream.coding_state.bit_index == 7 && match_length == 0) {
      // The next byte start looks up the table at one of two neighbouring
      // entries, one per value of the bit still to come: fetch their line now.
      const uint32_t b0 = 2 * stream.coding_state.partial_byte - 256;
      __builtin_prefetch(position_table.data + ((context_hash * hash_multiplier + b0 + 1) & table_mask));
    }
    mixer.add_input(sign * log16(match_length) * 4);                               // -700..700
    mixer.add_input(sign * (match_length < 32 ? match_length : 32) * 64);            // -2048..2048
    return start_length;
  }

  StreamState& stream;
  TrackedArray<uint32_t> position_table;  // byte_count at the last byte start per hash; 0 empty
  uint32_t table_mask;                    // position_table.size - 1
  uint32_t context_hash = 0;              // rolling hash of the recent bytes, <= table_mask
  uint32_t match_pointer = 0;             // position of the predicted byte, while match_length > 0
  int32_t match_length = 0;               // bytes known to agree, 0..2047 (2048 briefly)
  int32_t start_length = 0;               // match_length as recorded at the byte start, 0..2048

 private:
  // The byte-start work: rolls the hash, extends a running match or looks
  // for a new one, and records the position.
  void start_byte() {
    const uint32_t n = stream.coding_state.byte_count;
    context_hash = (context_hash * hash_multiplier + stream.back(1) + 1) & table_mask;
    if (match_length > 0) {
      // Tested bit by bit below, not here.
      ++match_length;
      ++match_pointer;
    } else {
      find_match(n);
    }
    position_table.data[context_hash] = n;
    start_length = match_length;
  }

  void find_match(uint32_t n) {
    match_pointer = position_table.data[context_hash];
    if (match_pointer == 0 || n - match_pointer > stream.history.mask) return;  // empty, or left the window
    if (stream.history.at(n - 1) != stream.history.at(match_pointer - 1)) return;
    // Count the agreeing bytes that end with the byte just completed;
    // positions below 0 wrap to the buffer's end, which reads zeros until the
    // buffer has filled once.
    while (match_length < max_length) {
      ++match_length;
      const uint32_t back = static_cast<uint32_t>(match_length) + 1;
      if (stream.history.at(n - back) != stream.history.at(match_pointer - back)) break;
    }
  }
};

}  // namespace kelzo
