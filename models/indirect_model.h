// IndirectContexts: keeps, for every byte value and every pair of byte
// values, the bytes that followed it the last times it occurred, and uses
// what followed the current last byte (or pair) before as the context of one
// hashed context map of five contexts.
//
// Ownership: each stream's model set creates one instance at levels 4..9
// (the constructor allocates `indirect_map`, 4 x mem_unit bytes) and keeps it
// while the stream lasts; nothing is ever reset. At levels 0..3
// no instance exists. The follower tables are plain members of fixed size
// (about 129 KiB), so keep the object on the heap.
//
// Call order: `mix_into` once per coded bit of every open byte, last of the
// models that join at level 4. At `bit_index` 0 it first records back(1) as a
// follower of back(2) and of the pair back(3), back(2), then reads the tables
// (so a repeat sees the update just made) and sets the five contexts; on every
// bit the map adds its 30 inputs (6 per context).
//
// Reads the stream's `coding_state` (bit_index, last4). The table layouts
// (newest follower in the low byte) and the context masks are part of the
// archive format (as a whole: doc/format.md).
#pragma once

#include <array>
#include <cstdint>

#include "modelling/coding_state.h"
#include "modelling/context_map.h"
#include "modelling/mixer.h"

namespace kelzo {

class IndirectContexts {
 public:
  static constexpr int context_count = 5;
  static constexpr int inputs_per_bit = 6 * context_count;
  using Contexts = std::array<uint32_t, context_count>;

  explicit IndirectContexts(StreamState& stream);

  void mix_into(NeuralMixer& mixer) {
    if (stream.coding_state.bit_index == 0) set_contexts();
    indirect_map.mix_into(mixer);
  }

  // Byte-start step without the map: updates both tables with back(1), then
  // returns the contexts in the order they are set.
  Contexts take_byte();

  StreamState& stream;
  HashedContextMap indirect_map;
  // The last four bytes that followed each byte value, newest in the low byte.
  std::array<uint32_t, 256> follower_table{};
  // The last two bytes that followed each pair (x << 8) | y, newest low.
  std::array<uint16_t, 65536> pair_follower_table{};

 private:
  void set_contexts();
};

}  // namespace kelzo
