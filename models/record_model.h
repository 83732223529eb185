// RecordContexts: six contexts for one hashed context map, built from how far
// back the last byte value and the last byte pair occurred before, and from
// the parity of the position. In data made of fixed-length records a value
// that recurs in one column recurs at the record length, so these distances
// carry the record structure without any explicit record-length detection.
//
// Ownership: each stream's model set creates one instance at levels 4..9
// (the constructor allocates `record_map`, 65,536 bytes at every level) and
// keeps it while the stream lasts; nothing is ever reset. At
// levels 0..3 no instance exists. The two distance tables are plain members
// (about 257 KiB), so keep the object on the heap.
//
// Call order: `mix_into` once per coded bit of every open byte, after the
// sparse model. At `bit_index` 0 it sets its six contexts and only then
// records the current position in both tables; on every bit the map adds its
// 36 inputs (6 per context).
//
// Reads the stream's `coding_state` (bit_index, byte_count, last4), its
// history and the log16 table. The context layouts, the cap of 255 on the
// value distance and `distance_log` are part of the archive format (as a
// whole: doc/format.md).
#pragma once

#include <array>
#include <cstdint>

#include "modelling/coding_state.h"
#include "modelling/context_map.h"
#include "modelling/mixer.h"
#include "modelling/numeric.h"

namespace kelzo {

// About 16 x log2(d), in 0..511, from the 16-bit log16 table: the top bits of
// larger distances are looked up and 128 added per byte dropped.
inline uint32_t distance_log(uint32_t d) {
  if (d >= (1u << 24)) return static_cast<uint32_t>(log16(static_cast<int>(d >> 16))) + 256;
  if (d >= (1u << 16)) return static_cast<uint32_t>(log16(static_cast<int>(d >> 8))) + 128;
  return static_cast<uint32_t>(log16(static_cast<int>(d)));
}

class RecordContexts {
 public:
  static constexpr int context_count = 6;
  static constexpr int inputs_per_bit = 6 * context_count;
  static constexpr uint32_t map_bytes = 65536;
  using Contexts = std::array<uint32_t, context_count>;

  explicit RecordContexts(StreamState& stream);

  void mix_into(NeuralMixer& mixer) {
    if (stream.coding_state.bit_index == 0) set_contexts();
    record_map.mix_into(mixer);
  }

  // Byte-start step without the map: returns the contexts in the order they
  // are set, then records the position of back(1) and of the pair.
  Contexts take_byte();

  StreamState& stream;
  HashedContextMap record_map;
  // byte_count at the last byte start (of this model) where the value was
  // back(1); 0 if never.
  std::array<int32_t, 256> last_seen{};
  // Likewise for the pair (back(2) << 8) | back(1), i.e. last4 & 0xFFFF.
  std::array<int32_t, 65536> pair_last_seen{};

 private:
  void set_contexts();
};

}  // namespace kelzo
