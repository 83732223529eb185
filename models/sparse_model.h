// SparseContexts: contexts made of two earlier bytes with a gap between them,
// of the high bits of the last three or four bytes (one hashed context map of
// eleven contexts), and of each single byte back(1)..back(8) (a second map of
// eight contexts).
//
// Ownership: each stream's model set creates one instance at levels 4..9;
// the constructor allocates `sparse_map` (8 x mem_unit bytes) and then
// `single_byte_map` (mem_unit bytes). Both live while the stream lasts and
// are never reset. At levels 0..3 no instance exists.
//
// Call order: `mix_into` once per coded bit of every open byte, first of the
// models that join at level 4. At `bit_index` 0 it sets all nineteen contexts;
// on every bit `sparse_map` adds its 66 inputs and then `single_byte_map` its
// 48 (6 per context).
//
// Reads the stream's `coding_state` (bit_index, last4) and history. The
// masks, the offsets that keep the gapped contexts apart and the context
// order are part of the archive format.
#pragma once

#include <array>
#include <cstdint>

#include "modelling/coding_state.h"
#include "modelling/context_map.h"
#include "modelling/mixer.h"

namespace kelzo {

class SparseContexts {
 public:
  static constexpr int sparse_count = 11;
  static constexpr int single_byte_count = 8;
  static constexpr int inputs_per_bit = 6 * (sparse_count + single_byte_count);
  using SparseValues = std::array<uint32_t, sparse_count>;

  explicit SparseContexts(StreamState& stream);

  void mix_into(NeuralMixer& mixer) {
    if (stream.coding_state.bit_index == 0) set_contexts();
    sparse_map.mix_into(mixer);
    single_byte_map.mix_into(mixer);
  }

  // The contexts of `sparse_map` for the current byte start, in order. The
  // contexts of `single_byte_map` are simply back(1)..back(8).
  static SparseValues sparse_contexts(const StreamState& stream);

  StreamState& stream;
  HashedContextMap sparse_map;
  HashedContextMap single_byte_map;

 private:
  void set_contexts();
};

}  // namespace kelzo
