// The state one coded stream shares between its coder, its predictor and
// every model: the level, the bit and byte position, the history of all bytes
// coded so far, the stream's pseudo-random generator and about how many bytes
// it will code (which steers only its tables' memory, never a coded bit).
//
// A `StreamState` belongs to one stream and so to one thread; nothing here is
// process-wide. The predictor owns it and every model keeps a reference to it,
// which the per-bit path reads instead of passing the values along.
// `coding_state.last_bit` is written only by the predictor's update (with the
// bit the coder has just coded); everything else only by `take_coded_bit`.
#pragma once

#include <cstdint>

#include "modelling/numeric.h"
#include "modelling/tracked_array.h"

namespace kelzo {

// 65,536 << level bytes: the unit in which the history and most tables are sized.
//
// Fuzzing builds (KELZO_SMALL_TABLES, set only by the KELZO_FUZZ build) size
// every level's tables in units of 4 KiB, the least the maps accept, so that
// an input at level 4 sets up about 1 MiB instead of 120: every level still
// runs its own models and code paths, only with smaller tables, and so codes
// other archives.
#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
constexpr uint32_t mem_unit_of(int) { return 4096u; }
#else
constexpr uint32_t mem_unit_of(int level) { return 65536u << level; }
#endif

// The most one stream's engine takes at level lv, for choosing how many
// streams run at once: the history (8 memory units), the match model (8),
// the order maps (32) and run maps (3) at every level from 1, the word (32),
// sparse (9) and indirect (4) maps from level 4, and the fixed mixer and
// refiners (about 24 MiB) and text transform (about 16 MiB). About 120 MiB
// at level 4 and 3.1 GiB at level 9.
constexpr uint64_t memory_per_stream(int lv) {
  const uint64_t units = lv == 0 ? 8 : lv < 4 ? 51 : 96;
  return units * mem_unit_of(lv) + (uint64_t{40} << 20);
}

// The history buffer's size in memory units: 512 KiB at level 0, 8 MiB at
// level 4, 256 MiB at level 9.
inline constexpr uint32_t history_units = 8;

struct CodingState {
  int last_bit = 0;            // the bit just coded
  uint32_t partial_byte = 1;   // bits of the current byte so far with a leading 1, 1..255
  int bit_index = 0;           // 0..7, 0 at a byte start
  uint32_t last4 = 0;          // last four whole bytes, newest in the low byte
  uint32_t byte_count = 0;     // whole bytes coded since the start of the run
};

// Rolling window of every byte coded so far; the size is a power of two, so
// positions wrap with a mask (a negative position, as 32-bit two's complement,
// reads near the end of the buffer).
struct HistoryBuffer {
  TrackedArray<uint8_t> bytes;
  uint32_t mask = 0;  // bytes.size - 1 once sized; 0 (and no storage) before

  void set_size(int32_t n, PagePolicy policy = {}) {
    bytes.resize(n, policy);
    mask = static_cast<uint32_t>(n) - 1;
  }
  uint8_t& at(uint32_t p) { return bytes.data[p & mask]; }
};

struct StreamState {
  // Compression level 0..9 (the archive's first line says which) and a
  // zeroed history of history_units memory units.
  explicit StreamState(int lv) : StreamState(lv, history_bytes_of(lv)) {}
  // A history of n bytes, a power of two (tests size it to what they need);
  // expected: about how many bytes the stream will code, when known.
  StreamState(int lv, int32_t n, uint64_t expected = UINT64_MAX) : level(lv), expected_coded_bytes(expected) {
    init_modelling_tables();
    history.set_size(n, pages());
  }
  static int32_t history_bytes_of(int lv) { return static_cast<int32_t>(history_units * mem_unit_of(lv)); }
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  uint32_t mem_unit() const { return mem_unit_of(level); }
  // How this stream's large tables choose their page size; a coded byte
  // touches up to pages_per_byte of a table's pages.
  PagePolicy pages(uint32_t pages_per_byte = 1) const { return {expected_coded_bytes, pages_per_byte}; }

  // back(1) is the last byte coded.
  uint8_t back(uint32_t i) const { return history.bytes.data[(coding_state.byte_count - i) & history.mask]; }

  // Takes `last_bit` into the state (the predictor's update does this once
  // per coded bit); returns whether it completed a byte, which is then in
  // the history.
  bool take_coded_bit() {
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

  const int level;
  // UINT64_MAX when not known (a stream coded without an archive header).
  const uint64_t expected_coded_bytes;
  CodingState coding_state;
  HistoryBuffer history;
  // Seeded with the fixed words and never reseeded: its sequence runs on
  // through every file of the stream.
  Random32 random;
};

}  // namespace kelzo
