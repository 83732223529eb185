/*
 * At a byte start, files the newest byte under what preceded it, then joins the current byte and
 * pair with their recorded followers to form the map's contexts.
 */
#include "models/indirect_model.h"

namespace kelzo {

IndirectContexts::IndirectContexts(StreamState& stream)
    : stream(stream), indirect_map(stream, 4 * stream.mem_unit(), context_count) {}

IndirectContexts::Contexts IndirectContexts::take_byte() {
  const uint32_t l4 = stream.coding_state.last4;
  const uint32_t b1 = l4 & 0xFF, b2 = (l4 >> 8) & 0xFF;
  const uint32_t pair = l4 & 0xFFFF;              // (b2 << 8) | b1
  const uint32_t older_pair = (l4 >> 8) & 0xFFFF;  // (b3 << 8) | b2

  follower_table[b2] = (follower_table[b2] << 8) | b1;
  pair_follower_table[older_pair] =
      static_cast<uint16_t>(((pair_follower_table[older_pair] & 0xFF) << 8) | b1);

  // The shift drops the oldest follower: b1 = 0x41 with followers 0x11223344 gives 0x22334441, so
  // the masks below keep one, two or three followers.
  const uint32_t v = (follower_table[b1] << 8) | b1;
  const uint32_t u = (static_cast<uint32_t>(pair_follower_table[pair]) << 16) | pair;
  return Contexts{v & 0xFFFF, v & 0xFFFFFF, v, u & 0xFFFFFF, u};
}

void IndirectContexts::set_contexts() {
  for (uint32_t v : take_byte()) indirect_map.set_context(v);
}

}  // namespace kelzo
