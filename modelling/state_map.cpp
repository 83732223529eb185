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

void build_state_input_rows() {
  static bool built = false;
  if (built) return;
  built = true;
  init_modelling_tables();
  for (int kind = 0; kind < 4; ++kind) {
    const int z0 = -(kind & 1);         // all ones for a history without zeros
    const int o0 = -((kind >> 1) & 1);  // all ones for a history without ones
    for (int p = 0; p < 4096; ++p) {
      const int s = logit(p) >> 2;
      const int q = p >> 4;
      int16_t* const x = state_input_rows.rows[kind][p];
      x[0] = static_cast<int16_t>(s);
      x[1] = static_cast<int16_t>(2 * q - 255);
      x[2] = static_cast<int16_t>((s & z0) - (s & o0));
      x[3] = static_cast<int16_t>((q & z0) - ((255 - q) & o0));
      x[4] = static_cast<int16_t>((q & o0) - ((255 - q) & z0));
    }
  }
}

}  // namespace kelzo
