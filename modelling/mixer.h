// Gated two-layer neural mixer: combines every model's logit-domain inputs
// into one 12-bit probability.
//
// Owns its input vector, its weight sets, the list of sets selected for the
// current bit and, when it makes more than one selection, its second layer
// (a mixer of `selection_count` inputs and one set). Created once by the
// model set; weights persist across every file of the run.
//
// Call order per coded bit: `train` with the bit just coded (learns it;
// harmless before the first `mix`), `add_input` for every input, `select_context` for every
// selection, `mix`. Between `mix` and the next `train` the inputs, selections
// and outputs are kept because `train` needs them.
//
// Trusted, not checked: at most `input_count` inputs and `selection_count`
// selections per bit, 0 <= value < range for each selection, and the sum of
// the ranges within `set_count`.
//
// Part of the archive format: the pairing and truncation of `weighted_sum`,
// the saturating steps of `adjust_weights`, the shifts 5 and 8 after the sums,
// the learning rate 7 and the initial weights. The SSE2 and AVX2 kernels give
// exactly the scalar results; which one runs is chosen once at start-up.
// The archive format as a whole: doc/format.md.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

#include "modelling/numeric.h"
#include "modelling/tracked_array.h"

namespace kelzo {

// First-layer weights: 8192 stands for 1.0 (sum >> 8, then >> 5).
inline constexpr int mixer_weight_bits = 13;
// Second layer: 65536 would stand for 1.0 (sum >> 8, then >> 8); its largest
// weight, 32767, is just under one half.
inline constexpr int final_weight_bits = 16;
inline constexpr int mixer_learning_rate = 7;

// Kernels over n 16-bit elements, n a multiple of 8 (the mixer pads), x and w
// 16-byte aligned.
//
// weighted_sum: for pairs (0,1), (2,3), ... the exact 32-bit sum of the two
// products, arithmetic-shifted right by 8, added with 32-bit wrap-around.
// The truncation is per pair, so every version pairs the same elements.
//
// adjust_weights: per element, d = sat16(2x); d = (d * err) >> 16;
// d = sat16(d + 1) >> 1; w = sat16(w + d). Moves w by x * err / 65536 rounded
// to nearest (ties up), never wrapping.
using WeightedSumKernel = int32_t (*)(const int16_t* x, const int16_t* w, int n);
using AdjustWeightsKernel = void (*)(const int16_t* x, int16_t* w, int n, int err);

int32_t weighted_sum_scalar(const int16_t* x, const int16_t* w, int n);
int32_t weighted_sum_sse2(const int16_t* x, const int16_t* w, int n);
int32_t weighted_sum_avx2(const int16_t* x, const int16_t* w, int n);
void adjust_weights_scalar(const int16_t* x, int16_t* w, int n, int err);
void adjust_weights_sse2(const int16_t* x, int16_t* w, int n, int err);
void adjust_weights_avx2(const int16_t* x, int16_t* w, int n, int err);

// One kernel family. The batch forms run a kernel over `count` weight sets
// of one layer (set k at weights + sets[k] * stride), so the mixer pays one
// indirect call per `mix` or `train`, not one per set; the SSE2 and AVX2
// batches read the inputs once for up to six sets.
struct MixerKernels {
  const char* name;
  WeightedSumKernel weighted_sum;
  AdjustWeightsKernel adjust_weights;
  void (*weighted_sums)(const int16_t* x, const int16_t* weights, int stride,
                        const int32_t* sets, int count, int n, int32_t* sums);
  void (*train_sets)(const int16_t* x, int16_t* weights, int stride, const int32_t* sets,
                     const int32_t* errors, int count, int n);
};

enum class MixerIsa { scalar, sse2, avx2 };

extern const MixerKernels scalar_mixer_kernels;
extern const MixerKernels sse2_mixer_kernels;
extern const MixerKernels avx2_mixer_kernels;

// The family in use. Chosen at start-up: AVX2 when the processor has it,
// else SSE2; a build with KELZO_SCALAR_KERNELS defined always uses scalar.
extern MixerKernels mixer_kernels;

// True when the processor can run that family.
bool mixer_isa_supported(MixerIsa isa);

class NeuralMixer {
 public:
  // n inputs (rounded up to a multiple of 8), m weight sets, s selections per
  // bit, every weight w0. With s > 1 a second layer (s, 1, 1, 32767) is built.
  NeuralMixer(int n, int m, int s, int w0);
  NeuralMixer(const NeuralMixer&) = delete;
  NeuralMixer& operator=(const NeuralMixer&) = delete;

  void add_input(int value) {
    assert(added_count < input_count);
    inputs.data[added_count++] = static_cast<int16_t>(value);
  }

  // Selects set value + (sum of the ranges of the earlier selections).
  void select_context(int value, int range) {
    assert(selected_count < selection_count && value >= 0 && value < range);
    assert(selection_base + range <= set_count);
    selected_sets.data[selected_count++] = value + selection_base;
    selection_base += range;
  }

  // 12-bit probability of a 1. Pads the inputs with zeros to a multiple of 8.
  int mix();

  // Trains the sets selected for the last `mix` toward y, the bit just
  // coded (kept for the second layer, which `mix` trains), then clears the
  // per-bit counters.
  void train(int y);

  int16_t* weight_set(int k) { return weights.data + static_cast<int64_t>(k) * input_count; }

  // Starts fetching the first lines of set k (up to four) for a coming `mix`;
  // touches caches only. The kernels read a set from its start, so the
  // hardware's own stream prefetch covers longer sets.
  void prefetch_set(int k) const {
    const char* w = reinterpret_cast<const char*>(weights.data + static_cast<int64_t>(k) * input_count);
    const int bytes = input_count * static_cast<int>(sizeof(int16_t));
    for (int b = 0; b < bytes && b < 256; b += 64) __builtin_prefetch(w + b);
  }

  int32_t input_count;
  int32_t set_count;
  int32_t selection_count;
  TrackedArray<int16_t, 16> inputs;
  TrackedArray<int16_t, 64> weights;  // a set of 32k inputs fills whole cache lines
  TrackedArray<int32_t> selected_sets;
  int32_t selected_count = 0;
  int32_t selection_base = 0;
  int32_t added_count = 0;  // inputs added this bit; a multiple of 8 after mix
  TrackedArray<int32_t> outputs;  // per selection, the 12-bit first-layer result
  std::unique_ptr<NeuralMixer> final_layer;  // present when selection_count > 1
  TrackedArray<int32_t> errors;  // per selection, the training error of the current bit
  int32_t trained_bit = 0;       // the bit of the last `train`
};

}  // namespace kelzo
