/*
 * Builds contexts from recent bytes with some skipped or cut to their high bits, so they can recur
 * where the full byte sequence differs.
 */
#include "models/sparse_model.h"

namespace kelzo {

SparseContexts::SparseContexts(StreamState& stream)
    : stream(stream),
      sparse_map(stream, 8 * stream.mem_unit(), sparse_count),
      single_byte_map(stream, stream.mem_unit(), single_byte_count) {}

SparseContexts::SparseValues SparseContexts::sparse_contexts(const StreamState& stream) {
  const uint32_t l4 = stream.coding_state.last4;
  const uint32_t b1 = l4 & 0xFF, b3 = (l4 >> 16) & 0xFF, b4 = l4 >> 24;
  const uint32_t b5 = stream.back(5), b6 = stream.back(6), b8 = stream.back(8);
  // The high offsets keep equal byte pairs from different distances apart: 1 and 2 give 0x20102
  // for b5, b1 but 0x40102 for b6, b1. The +1 to +3 fall in bits their masks clear, so no kept bit
  // changes.
  return SparseValues{
      l4 & 0x00FF00FF,
      l4 & 0xFF0000FF,
      l4 & 0x00FFFF00,
      0x20000 + b5 * 256 + b1,
      0x40000 + b6 * 256 + b1,
      0x60000 + b6 * 256 + b3,
      0x80000 + b8 * 256 + b4,
      l4 & 0x00F0F0F0,
      (l4 & 0xF0F0F0F0) + 1,
      (l4 & 0x00F8F8F8) + 2,
      (l4 & 0xF8F8F8F8) + 3,
  };
}

void SparseContexts::set_contexts() {
  for (uint32_t v : sparse_contexts(stream)) sparse_map.set_context(v);
  for (uint32_t i = 1; i <= single_byte_count; ++i) single_byte_map.set_context(stream.back(i));
}

}  // namespace kelzo
