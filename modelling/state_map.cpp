#include "modelling/state_map.h"

namespace kelzo {

// A one-sided history counts 128 times over, so the map starts confident:
// only ones near 65536, only zeros near 0, the empty history at one half.
StateProbMap::StateProbMap() {
  for (int s = 0; s < 256; ++s) {
    uint32_t z = state_table[s].zeros;
    uint32_t o = state_table[s].ones;
    if (z == 0) o *= 128;
    if (o == 0) z *= 128;
    entries[s] = static_cast<uint16_t>((o + 1) * 65536 / (z + o + 2));
  }
}

StateInputRows state_input_rows;

void fill_state_input_rows() {
  for (int kind = 0; kind < 4; ++kind) {
    for (int p = 0; p < 4096; ++p) state_input_values(p, kind & 1, kind & 2, state_input_rows.rows[kind][p]);
  }
}

}  // namespace kelzo
