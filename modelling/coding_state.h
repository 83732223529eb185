// The coding state shared by the coder, the predictor and every model, and
// the history of all bytes coded so far.
//
// Process-wide single instances, as the coder is: the per-bit path reads them
// directly instead of passing them along. `last_bit` is written only by the
// arithmetic coder; everything else only by the predictor's update.
#pragma once

#include <cstdint>

#include "modelling/tracked_array.h"

namespace kelzo {

// Compression level 0..9, taken from the archive's first line.
extern int level;

// 65,536 << level bytes: the unit in which the history and most tables are sized.
//
// Fuzzing builds (KELZO_SMALL_TABLES, set only by the KELZO_FUZZ build) size
// every level's tables in units of 4 KiB, the least the maps accept, so that
// an input at level 4 sets up about 1 MiB instead of 120: every level still
// runs its own models and code paths, only with smaller tables, and so codes
// other archives.
#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
inline uint32_t mem_unit() { return 4096u; }
#else
inline uint32_t mem_unit() { return 65536u << level; }
#endif

struct CodingState {
  int last_bit = 0;            // the bit just coded
  uint32_t partial_byte = 1;   // bits of the current byte so far with a leading 1, 1..255
  int bit_index = 0;           // 0..7, 0 at a byte start
  uint32_t last4 = 0;          // last four whole bytes, newest in the low byte
  uint32_t byte_count = 0;     // whole bytes coded since the start of the run
};
extern CodingState coding_state;

// Rolling window of every byte coded so far; the size is a power of two, so
// positions wrap with a mask (a negative position, as 32-bit two's complement,
// reads near the end of the buffer).
struct HistoryBuffer {
  TrackedArray<uint8_t> bytes;
  uint32_t mask = 0;  // bytes.size - 1 once sized; 0 (and no storage) before

  void set_size(int32_t n) {
    bytes.resize(n);
    mask = static_cast<uint32_t>(n) - 1;
  }
  uint8_t& at(uint32_t p) { return bytes.data[p & mask]; }
  // back(1) is the last byte coded.
  uint8_t back(uint32_t i) { return bytes.data[(coding_state.byte_count - i) & mask]; }
};
extern HistoryBuffer history;

// Takes `last_bit` into the state (the predictor's update does this once per
// coded bit); returns whether it completed a byte, which is then in history.
inline bool take_coded_bit() {
  CodingState& cs = coding_state;
  cs.partial_byte = 2 * cs.partial_byte + static_cast<uint32_t>(cs.last_bit);
  const bool byte_done = cs.partial_byte >= 256;
  if (byte_done) {
    const uint32_t b = cs.partial_byte - 256;
    history.at(cs.byte_count) = static_cast<uint8_t>(b);
    ++cs.byte_count;
    cs.last4 = (cs.last4 << 8) | b;
    cs.partial_byte = 1;
  }
  cs.bit_index = (cs.bit_index + 1) & 7;
  return byte_done;
}

}  // namespace kelzo
