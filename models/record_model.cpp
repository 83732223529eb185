#include "models/record_model.h"

namespace kelzo {

RecordContexts::RecordContexts(StreamState& stream)
    : stream(stream), record_map(stream, map_bytes, context_count) {}

RecordContexts::Contexts RecordContexts::take_byte() {
  const uint32_t p = stream.coding_state.byte_count;
  const uint32_t c = stream.coding_state.last4 & 0xFF;
  const uint32_t pair = stream.coding_state.last4 & 0xFFFF;
  const uint32_t b2 = (stream.coding_state.last4 >> 8) & 0xFF;

  // An entry never written is 0, so a first occurrence gives the distance p.
  uint32_t d1 = p - static_cast<uint32_t>(last_seen[c]);
  if (d1 > 255) d1 = 255;
  const uint32_t d2 = p - static_cast<uint32_t>(pair_last_seen[pair]);
  const uint32_t parity = p & 1;

  const Contexts contexts{
      (c << 8) | d1,
      // distance code in bits 0..6, the pair (newest byte high) in bits 9..24
      (distance_log(d2) >> 2) | (((c << 8) | b2) << 9),
      (c << 8) | b2,
      b2 | (parity << 8),
      c | (parity << 8),
      0x2000 | parity,
  };

  last_seen[c] = static_cast<int32_t>(p);
  pair_last_seen[pair] = static_cast<int32_t>(p);
  return contexts;
}

void RecordContexts::set_contexts() {
  for (uint32_t v : take_byte()) record_map.set_context(v);
}

}  // namespace kelzo
