// ModelSet: turns the coding state into the mixed probability of the next bit.
//
// Owns the order-N contexts (one hashed context map for the orders 0, 1, 2,
// 3, 4, 5, 6, 8 and 14, three run maps for the orders 7, 10 and 12), the
// mixer, the match model and, at levels 4..9, the sparse, record, word and
// indirect models. One instance per stream, owned by the stream's predictor,
// which creates it at its first update; sized from the stream's level and
// kept while the stream lasts; nothing is reset between files.
//
// Call order: `predict` once per coded bit, after the coding state has taken
// the bit just coded (at `bit_index` 0 the completed byte is in `history`).
// Per call: train the mixer, bias input, match model; if the match recorded
// at the byte start is longer than 640 bytes the byte is gated and only the
// match model runs, with weight set 0; otherwise the order contexts (set at
// byte starts only), the run maps, the level-4 models, six weight-set
// selections and the mix.
//
// Trusted, not checked: the history size does not change after the first
// call. The fixed layout below keeps the mixer within its 512 inputs
// (at most 360 per bit, so a weight set holds 384 at levels 4..9 and 64
// below) and its selections within sets 0..7039.
//
// Part of the archive format: the order-hash rule and the order of the
// contexts, the gate threshold, the order in which models add their inputs,
// and the six selection formulas with their ranges.
// The archive format as a whole: doc/format.md.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "modelling/coding_state.h"
#include "modelling/context_map.h"
#include "modelling/mixer.h"
#include "models/indirect_model.h"
#include "models/match_model.h"
#include "models/record_model.h"
#include "models/sparse_model.h"
#include "models/word_model.h"

namespace kelzo {

inline constexpr int weight_selections = 6;
// Each selection addresses its own block of weight sets; the blocks follow
// each other, 7040 sets in all.
inline constexpr std::array<int, weight_selections> selection_ranges = {128, 2048, 1024, 256, 1536, 2048};
// The mixer has 7184 weight sets (ModelSet::mixer_sets), as the format
// builds it: these 7040, then 144 spare ones past them that no selection
// reaches (a gated byte's set 0 lies in the first block). Never read nor
// trained, they change no coded bit; leaving them out would save only
// 144 * stride * 2 bytes (108 KiB at levels 4..9, 18 KiB below).
inline constexpr int spare_weight_sets = 144;

// Fuzzing builds (KELZO_SMALL_TABLES, see mem_unit) fold every selection
// onto 64 sets of its own, so that an input's weights take at most a few
// hundred KiB, not up to 4 MiB.
#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
inline constexpr int selection_range(int) { return 64; }
inline constexpr int selection_set(int value) { return value & 63; }
#else
inline constexpr int selection_range(int i) { return selection_ranges[static_cast<std::size_t>(i)]; }
inline constexpr int selection_set(int value) { return value; }
#endif

// The six selection values for the current bit. n: orders whose context has a
// history for this bit (capped at 7); k: bit_index; pb: partial_byte; b1..b3:
// the last three bytes. Every value lies below its range.
inline std::array<int, weight_selections> selection_values(int n, int k, uint32_t pb, uint32_t b1,
                                                         uint32_t b2, uint32_t b3) {
  const uint32_t e = b1 == b2 ? 1 : 0;
  const uint32_t f = k <= 1 ? b2 >> 6 : pb >> (k - 2);
  uint32_t x;
  if (k == 0) {
    x = b3;
  } else if (k == 1) {
    x = (pb << 7) + (b3 >> 1);
  } else {
    x = pb << (8 - k);
  }
  const uint32_t k5 = static_cast<uint32_t>(k < 5 ? k : 5);
  const uint32_t uk = static_cast<uint32_t>(k);
  return {
      static_cast<int>(static_cast<uint32_t>(n) + 8 * (e * 8 + (b1 >> 5))),
      static_cast<int>(b1 * 8 + f),
      static_cast<int>(pb * 4 + (b1 >> 6)),
      static_cast<int>((b3 & 0xC0) + (b2 >> 5) * 8 + (b1 >> 5)),
      static_cast<int>((k5 * 32 + (b2 >> 5)) * 8 + (x & 0xC0) + (b1 >> 5)),
      static_cast<int>(uk * 256 + (((pb << (8 - uk)) + (b1 >> uk)) & 0xFF)),
  };
}

class ModelSet {
 public:
  static constexpr int mixer_inputs = 512;  // the format's bound on inputs per bit
  // Inputs an open byte's bit adds: bias, match, nine orders, three run maps
  // and, from level 4, the sparse, record, word and indirect maps.
  static constexpr int base_inputs = 1 + 2 + 6 * 9 + 3;
  static constexpr int level4_inputs = base_inputs + SparseContexts::inputs_per_bit +
                                       RecordContexts::inputs_per_bit + WordContexts::inputs_per_bit +
                                       IndirectContexts::inputs_per_bit;
  static_assert(level4_inputs <= mixer_inputs);
  // Each weight set holds only the weights a bit can use, rounded up to whole
  // cache lines: the sets are smaller and start on line boundaries. Weights
  // past the inputs of a bit are never read, so the results do not change.
  static constexpr int weight_stride(int lv) { return ((lv >= 4 ? level4_inputs : base_inputs) + 31) & ~31; }
#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
  static constexpr int mixer_sets = 6 * 64;
#else
  static constexpr int mixer_sets = 7184;
#endif
  static constexpr int initial_weight = 128;  // 1/64 in the first layer's 8192 = 1.0
  static constexpr int bias_input = 256;
  static constexpr int32_t gate_length = 640;  // a longer match gates the byte
  static constexpr int order_count = 15;       // order_hash[0..14]
  static constexpr int max_orders_seen = 7;    // cap on the order map's result

  // Every model and table, sized from the stream's level.
  explicit ModelSet(StreamState& stream);
  ModelSet(const ModelSet&) = delete;
  ModelSet& operator=(const ModelSet&) = delete;

  // 12-bit probability that the next bit is 1.
  int predict();

  StreamState& stream;
  HashedContextMap order_map;
  std::array<RunMap, 3> run_maps;
  NeuralMixer mixer;
  MatchPredictor match;
  // Present at levels 4..9 only, each allocating its maps when created.
  std::unique_ptr<SparseContexts> sparse;
  std::unique_ptr<RecordContexts> record;
  std::unique_ptr<WordContexts> word;
  std::unique_ptr<IndirectContexts> indirect;
  // order_hash[k]: the last k bytes taken in at open byte starts; [0] stays 0.
  std::array<uint32_t, order_count> order_hash{};
  // Inputs added for the last bit, before the mixer padded them.
  int32_t inputs_added = 0;

 private:
  void start_byte();
};

}  // namespace kelzo
