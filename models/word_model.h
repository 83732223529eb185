// WordContexts: twenty text contexts for one hashed context map: case-folded
// hashes of the current word and the four words before it, a hash of the
// letters alone, a few selected earlier bytes, and column contexts that pair
// the next byte with the byte above it in the previous line.
//
// Ownership: each stream's model set creates one instance at levels 4..9
// (the constructor allocates `word_map`, 32 x mem_unit bytes) and keeps it
// while the stream lasts; nothing is ever reset. At levels 0..3 no
// instance exists.
//
// Call order: `mix_into` once per coded bit of every open byte (the model
// set's match gate decides which), after the order maps. At `bit_index` 0 it
// first takes in back(1) and sets the twenty contexts in their fixed order; on
// every bit it then lets the map add its 120 inputs (6 per context).
//
// Reads the stream's `coding_state` (bit_index, byte_count, last4) and
// history; the per-bit path trusts that the history buffer is sized (a power of two). Every hash
// constant, the folding rule, the column cap of 255 and the context order are
// part of the archive format (as a whole: doc/format.md). All hash arithmetic is unsigned 32-bit with
// wrap-around.
#pragma once

#include <array>
#include <cstdint>

#include "modelling/coding_state.h"
#include "modelling/context_map.h"
#include "modelling/mixer.h"

namespace kelzo {

class WordContexts {
 public:
  static constexpr int context_count = 20;
  static constexpr int inputs_per_bit = 6 * context_count;
  using Contexts = std::array<uint32_t, context_count>;

  explicit WordContexts(StreamState& stream);

  void mix_into(NeuralMixer& mixer) {
    if (stream.coding_state.bit_index == 0) set_contexts();
    word_map.mix_into(mixer);
  }

  // Byte-start step without the map: takes in back(1) (already in the history
  // and in last4) and returns the contexts in the order they are set.
  Contexts take_byte();

  StreamState& stream;
  HashedContextMap word_map;
  // [0] the word being read (0 between words); [1..4] the four words before
  // it, [1] the most recent, each multiplied by its slot's constant on entry.
  uint32_t word_hash[5] = {0, 0, 0, 0, 0};
  uint32_t letter_hash = 0;        // all letters so far, non-letters skipped
  int32_t line_start = -2;         // position of the latest newline
  int32_t prev_line_start = -3;    // position of the newline before it
  // Computed by each byte start, for that byte's contexts only.
  uint32_t column = 0;             // 1..255: byte_count - line_start, capped
  uint32_t above = 0;              // byte at `column` of the previous line

 private:
  void set_contexts();
};

}  // namespace kelzo
