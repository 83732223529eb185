/*
 * Turns a list of 16-bit inputs into a 12-bit probability through weighted sums, and trains the
 * weights on the coded bit. A mix pads the inputs to a multiple of eight, sums them once per
 * selected weight set, and squashes each sum. With several selections, a one-set second mixer
 * combines those results. Training adjusts the first layer at once, but the second layer learns
 * the stored bit only when the next mix starts, so each coded bit needs one mix followed by one
 * train. The arithmetic runs through a kernel table chosen at start-up, and the kernel families
 * agree bit for bit.
 */
#include "modelling/mixer.h"

// The SSE2 and AVX2 kernels exist on x86 only; elsewhere every family is the
// scalar one.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELZO_MIXER_X86 1
#endif

namespace kelzo {

namespace {

// Clamps as the saturating 16-bit vector adds do, which keeps the scalar kernels equal to the
// packed ones: 40000 becomes 32767.
inline int32_t saturate16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

#ifdef KELZO_MIXER_X86
// Horizontal sum of four 32-bit lanes with wrap-around.
inline int32_t sum_lanes(__m128i v) {
  // Adds the upper two lanes onto the lower two, so lanes a, b, c, d leave a + c and b + d at the
  // bottom.
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  // Adds the neighbouring lane, which leaves the full sum in lane 0.
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}
#endif

}  // namespace

// ---- scalar reference -------------------------------------------------------

int32_t weighted_sum_scalar(const int16_t* x, const int16_t* w, int n) {
  uint32_t total = 0;  // wrap-around accumulation
  // Inputs are taken in pairs, so n must be even here; the vector kernels need a multiple of 8.
  for (int j = 0; j < n; j += 2) {
    // Summed as the packed multiply-add does: two products of 16-bit values
    // overflow 32 bits only at (-32768)^2 * 2, and then wrap alike.
    const uint32_t pair = static_cast<uint32_t>(x[j] * w[j]) + static_cast<uint32_t>(x[j + 1] * w[j + 1]);
    // Each pair is shifted before it is added, and moving the shift to the total would change
    // results. Two pairs of 200 give 0 + 0 = 0, while 400 >> 8 is 1.
    total += static_cast<uint32_t>(static_cast<int32_t>(pair) >> 8);
  }
  return static_cast<int32_t>(total);
}

// Moves each weight by about x * err / 65536, rounded. With x = 1000 and err = 7000, the doubled
// input gives 14000000 >> 16 = 213, and (213 + 1) >> 1 = 107 is added to the weight.
void adjust_weights_scalar(const int16_t* x, int16_t* w, int n, int err) {
  // Keeps the low 16 bits of the error, as filling the 16-bit vector lanes does.
  const int32_t e = static_cast<int16_t>(err);
  for (int j = 0; j < n; ++j) {
    // Doubling saturates, so an input of 20000 counts as 32767 and not 40000.
    int32_t d = saturate16(2 * x[j]);
    d = (d * e) >> 16;  // high half of the 32-bit product, arithmetic
    // The added 1 makes the halving round to nearest: a step of -1 becomes 0, where a bare shift
    // would keep it at -1. A zero input therefore never moves its weight.
    d = saturate16(d + 1) >> 1;
    w[j] = static_cast<int16_t>(saturate16(w[j] + d));
  }
}

#ifdef KELZO_MIXER_X86

// ---- SSE2 (x86-64 baseline) -------------------------------------------------

int32_t weighted_sum_sse2(const int16_t* x, const int16_t* w, int n) {
  __m128i total = _mm_setzero_si128();
  for (int j = 0; j < n; j += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j));
    // The multiply-add yields four pair sums, each shifted on its own as in the scalar loop.
    total = _mm_add_epi32(total, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
  }
  return sum_lanes(total);
}

// Packed form of the scalar step. The high-half multiply does the shift by 16, and the saturating
// adds take the place of the clamps, so the order of operations must stay the same in both.
void adjust_weights_sse2(const int16_t* x, int16_t* w, int n, int err) {
  const __m128i e = _mm_set1_epi16(static_cast<int16_t>(err));
  const __m128i one = _mm_set1_epi16(1);
  for (int j = 0; j < n; j += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    __m128i* wp = reinterpret_cast<__m128i*>(w + j);
    __m128i d = _mm_mulhi_epi16(_mm_adds_epi16(a, a), e);
    d = _mm_srai_epi16(_mm_adds_epi16(d, one), 1);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), d));
  }
}

// ---- AVX2 (chosen at run time) ----------------------------------------------

__attribute__((target("avx2"))) int32_t weighted_sum_avx2(const int16_t* x, const int16_t* w, int n) {
  __m256i total = _mm256_setzero_si256();
  int j = 0;
  // Stops while a whole group of 16 still fits; n = 24 takes one round here and leaves eight
  // inputs for the 128-bit step.
  for (; j + 16 <= n; j += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j));
    total = _mm256_add_epi32(total, _mm256_srai_epi32(_mm256_madd_epi16(a, b), 8));
  }
  // Folds the eight lanes to four, so that the leftover group can be added in the same width.
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  if (j < n) {  // n is a multiple of 8: one group of eight may be left
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j));
    half = _mm_add_epi32(half, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
  }
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(half);
}

__attribute__((target("avx2"))) void adjust_weights_avx2(const int16_t* x, int16_t* w, int n, int err) {
  const __m256i e = _mm256_set1_epi16(static_cast<int16_t>(err));
  const __m256i one = _mm256_set1_epi16(1);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    __m256i* wp = reinterpret_cast<__m256i*>(w + j);
    __m256i d = _mm256_mulhi_epi16(_mm256_adds_epi16(a, a), e);
    d = _mm256_srai_epi16(_mm256_adds_epi16(d, one), 1);
    _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), d));
  }
  // The remaining eight inputs use the low halves of the same constants, which hold the same value
  // in every lane.
  if (j < n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    __m128i* wp = reinterpret_cast<__m128i*>(w + j);
    __m128i d = _mm_mulhi_epi16(_mm_adds_epi16(a, a), _mm256_castsi256_si128(e));
    d = _mm_srai_epi16(_mm_adds_epi16(d, _mm256_castsi256_si128(one)), 1);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), d));
  }
}

// ---- fused batches ----------------------------------------------------------
//
// The mixer runs up to six weight sets over the same inputs. Passing over the
// inputs once for all of them loads each input vector once and keeps every
// set's sum in its own register. Integer sums and the per-element weight
// steps do not depend on the order of the sets, so the results are those of
// the single-set kernels.

namespace {

// The kernel lists in the family functions below need one instantiation for each size from 1 to
// this number, since the batch size indexes them.
constexpr int max_fused_sets = 6;

// Inputs j..j+7 for every set, in SSE2: the whole of the SSE2 batches and
// the last group of eight in the AVX2 ones.
template <int C>
inline void sums_step8(const int16_t* x, const int16_t* const* w, int j, __m128i* acc) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
  for (int c = 0; c < C; ++c) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w[c] + j));
    acc[c] = _mm_add_epi32(acc[c], _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
  }
}

// e[c]: set c's error in every lane.
template <int C>
inline void train_step8(const int16_t* x, int16_t* const* w, int j, const __m128i* e) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
  // The doubled input does not depend on the error, so one copy serves every set.
  const __m128i a2 = _mm_adds_epi16(a, a);
  for (int c = 0; c < C; ++c) {
    // Weights are loaded and stored again for each set, so a set that appears twice in a batch
    // takes both steps, one after the other.
    __m128i* wp = reinterpret_cast<__m128i*>(w[c] + j);
    __m128i d = _mm_mulhi_epi16(a2, e[c]);
    d = _mm_srai_epi16(_mm_adds_epi16(d, one), 1);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), d));
  }
}

// C is a compile-time constant so that the inner loops over the sets have a fixed length. Sums are
// kept per set and reduced to one number only at the end.
template <int C>
__attribute__((target("avx2"))) void fused_sums_avx2(const int16_t* x, const int16_t* const* w, int n,
                                                     int32_t* sums) {
  __m256i acc[C];
  for (int c = 0; c < C; ++c) acc[c] = _mm256_setzero_si256();
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    for (int c = 0; c < C; ++c) {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[c] + j));
      acc[c] = _mm256_add_epi32(acc[c], _mm256_srai_epi32(_mm256_madd_epi16(a, b), 8));
    }
  }
  __m128i half[C];
  for (int c = 0; c < C; ++c) {
    half[c] = _mm_add_epi32(_mm256_castsi256_si128(acc[c]), _mm256_extracti128_si256(acc[c], 1));
  }
  if (j < n) sums_step8<C>(x, w, j, half);  // n is a multiple of 8: one group of eight may be left
  for (int c = 0; c < C; ++c) sums[c] = sum_lanes(half[c]);
}

// Spreads each set's error over a vector once before the loop, then applies it to all of that
// set's weights.
template <int C>
__attribute__((target("avx2"))) void fused_train_avx2(const int16_t* x, int16_t* const* w, const int32_t* err,
                                                      int n) {
  __m256i e[C];
  for (int c = 0; c < C; ++c) e[c] = _mm256_set1_epi16(static_cast<int16_t>(err[c]));
  const __m256i one = _mm256_set1_epi16(1);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    const __m256i a2 = _mm256_adds_epi16(a, a);
    for (int c = 0; c < C; ++c) {
      __m256i* wp = reinterpret_cast<__m256i*>(w[c] + j);
      __m256i d = _mm256_mulhi_epi16(a2, e[c]);
      d = _mm256_srai_epi16(_mm256_adds_epi16(d, one), 1);
      _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), d));
    }
  }
  if (j < n) {
    __m128i e8[C];
    for (int c = 0; c < C; ++c) e8[c] = _mm256_castsi256_si128(e[c]);
    train_step8<C>(x, w, j, e8);
  }
}

template <int C>
void fused_sums_sse2(const int16_t* x, const int16_t* const* w, int n, int32_t* sums) {
  __m128i acc[C];
  for (int c = 0; c < C; ++c) acc[c] = _mm_setzero_si128();
  for (int j = 0; j < n; j += 8) sums_step8<C>(x, w, j, acc);
  for (int c = 0; c < C; ++c) sums[c] = sum_lanes(acc[c]);
}

template <int C>
void fused_train_sse2(const int16_t* x, int16_t* const* w, const int32_t* err, int n) {
  __m128i e[C];
  for (int c = 0; c < C; ++c) e[c] = _mm_set1_epi16(static_cast<int16_t>(err[c]));
  for (int j = 0; j < n; j += 8) train_step8<C>(x, w, j, e);
}

using FusedSums = void (*)(const int16_t* x, const int16_t* const* w, int n, int32_t* sums);
using FusedTrain = void (*)(const int16_t* x, int16_t* const* w, const int32_t* err, int n);

// F lists the kernels for batches of 1, 2, 3 and so on, in that order. A count above six is split:
// eight sets run as a batch of six and a batch of two.
template <FusedSums... F>
void fused_weighted_sums(const int16_t* x, const int16_t* weights, int stride, const int32_t* sets, int count,
                         int n, int32_t* sums) {
  static constexpr FusedSums table[] = {F...};
  for (int k = 0; k < count; k += max_fused_sets) {
    const int c = count - k < max_fused_sets ? count - k : max_fused_sets;
    const int16_t* w[max_fused_sets];
    // The product is formed in 64 bits, so a large set number times the stride cannot overflow 32
    // bits.
    for (int i = 0; i < c; ++i) w[i] = weights + static_cast<int64_t>(sets[k + i]) * stride;
    // Entry c - 1 handles c sets, and its sums land at the positions of those sets in the
    // selection.
    table[c - 1](x, w, n, sums + k);
  }
}

// Splits the selection just as the sums do; errors + k keeps each error with its own set.
template <FusedTrain... F>
void fused_train_sets(const int16_t* x, int16_t* weights, int stride, const int32_t* sets, const int32_t* errors,
                      int count, int n) {
  static constexpr FusedTrain table[] = {F...};
  for (int k = 0; k < count; k += max_fused_sets) {
    const int c = count - k < max_fused_sets ? count - k : max_fused_sets;
    int16_t* w[max_fused_sets];
    for (int i = 0; i < c; ++i) w[i] = weights + static_cast<int64_t>(sets[k + i]) * stride;
    table[c - 1](x, w, errors + k, n);
  }
}

}  // namespace

#endif  // KELZO_MIXER_X86

// ---- families and dispatch --------------------------------------------------

namespace {

// Runs the single-set kernel once per selected set; with the scalar kernel this is the reference
// for the fused batches.
template <WeightedSumKernel Sum>
void weighted_sums_with(const int16_t* x, const int16_t* weights, int stride, const int32_t* sets,
                        int count, int n, int32_t* sums) {
  for (int k = 0; k < count; ++k) sums[k] = Sum(x, weights + static_cast<int64_t>(sets[k]) * stride, n);
}

template <AdjustWeightsKernel Adjust>
void train_sets_with(const int16_t* x, int16_t* weights, int stride, const int32_t* sets,
                     const int32_t* errors, int count, int n) {
  for (int k = 0; k < count; ++k) Adjust(x, weights + static_cast<int64_t>(sets[k]) * stride, n, errors[k]);
}

// Builds a complete family from two single-set kernels, for targets without fused versions.
template <WeightedSumKernel Sum, AdjustWeightsKernel Adjust>
constexpr MixerKernels family(const char* name) {
  return {name, Sum, Adjust, weighted_sums_with<Sum>, train_sets_with<Adjust>};
}

#ifdef KELZO_MIXER_X86
constexpr MixerKernels sse2_family() {
  return {"sse2", weighted_sum_sse2, adjust_weights_sse2,
          fused_weighted_sums<fused_sums_sse2<1>, fused_sums_sse2<2>, fused_sums_sse2<3>, fused_sums_sse2<4>,
                              fused_sums_sse2<5>, fused_sums_sse2<6>>,
          fused_train_sets<fused_train_sse2<1>, fused_train_sse2<2>, fused_train_sse2<3>, fused_train_sse2<4>,
                           fused_train_sse2<5>, fused_train_sse2<6>>};
}

constexpr MixerKernels avx2_family() {
  return {"avx2", weighted_sum_avx2, adjust_weights_avx2,
          fused_weighted_sums<fused_sums_avx2<1>, fused_sums_avx2<2>, fused_sums_avx2<3>, fused_sums_avx2<4>,
                              fused_sums_avx2<5>, fused_sums_avx2<6>>,
          fused_train_sets<fused_train_avx2<1>, fused_train_avx2<2>, fused_train_avx2<3>, fused_train_avx2<4>,
                           fused_train_avx2<5>, fused_train_avx2<6>>};
}

#else
// Without x86 the other two families hold the scalar kernels too, so every table entry stays
// callable.
constexpr MixerKernels sse2_family() { return family<weighted_sum_scalar, adjust_weights_scalar>("scalar"); }
constexpr MixerKernels avx2_family() { return sse2_family(); }
#endif

// Does not check the processor; a caller asking for AVX2 must first consult mixer_isa_supported.
const MixerKernels& kernels_for(MixerIsa isa) {
  switch (isa) {
    case MixerIsa::avx2: return avx2_mixer_kernels;
    case MixerIsa::sse2: return sse2_mixer_kernels;
    case MixerIsa::scalar: break;
  }
  return scalar_mixer_kernels;
}

MixerKernels default_mixer_kernels() {
#ifdef KELZO_SCALAR_KERNELS
  return kernels_for(MixerIsa::scalar);
#else
  // SSE2 is the fallback; on other processors that family is the scalar one.
  return kernels_for(mixer_isa_supported(MixerIsa::avx2) ? MixerIsa::avx2 : MixerIsa::sse2);
#endif
}

}  // namespace

// These three tables are constant-initialised, so they are complete before the dynamic initialiser
// of mixer_kernels copies one of them.
constinit const MixerKernels scalar_mixer_kernels = family<weighted_sum_scalar, adjust_weights_scalar>("scalar");
constinit const MixerKernels sse2_mixer_kernels = sse2_family();
constinit const MixerKernels avx2_mixer_kernels = avx2_family();

// Filled by a run-time processor check during static initialisation.
MixerKernels mixer_kernels = default_mixer_kernels();

bool mixer_isa_supported(MixerIsa isa) {
#ifdef KELZO_MIXER_X86
  // Only AVX2 needs a run-time test: the SSE2 kernels carry no target attribute, so the build
  // itself already requires SSE2.
  if (isa != MixerIsa::avx2) return true;
  __builtin_cpu_init();  // may run during static initialisation
  return __builtin_cpu_supports("avx2");
#else
  return isa == MixerIsa::scalar;
#endif
}

// ---- the mixer --------------------------------------------------------------

namespace {

// The second layer's eight inputs are one SSE2 vector (the x86-64 baseline):
// done in place rather than through a kernel call. Same results as the
// kernels, which is what a scalar-only build checks by using them instead.
inline int32_t weighted_sum_8(const int16_t* x, const int16_t* w) {
#if defined(KELZO_SCALAR_KERNELS) || !defined(KELZO_MIXER_X86)
  return weighted_sum_scalar(x, w, 8);
#else
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  return sum_lanes(_mm_srai_epi32(_mm_madd_epi16(a, b), 8));
#endif
}

inline void adjust_weights_8(const int16_t* x, int16_t* w, int err) {
#if defined(KELZO_SCALAR_KERNELS) || !defined(KELZO_MIXER_X86)
  adjust_weights_scalar(x, w, 8, err);
#else
  adjust_weights_sse2(x, w, 8, err);
#endif
}

}  // namespace

// Rounds the input count up to a multiple of eight, which is also the stride between weight sets:
// n = 20 gives rows of 24. Every weight is meant to start at w0.
NeuralMixer::NeuralMixer(int n, int m, int s, int w0)
    : input_count((n + 7) & ~7), set_count(m), selection_count(s) {
  // Room past the last input: the context maps store whole 16-byte rows.
  inputs.allocate(input_count + 8);
  weights.allocate(set_count * input_count);
  // The minimum keeps the fill loop inside an empty weight table.
  const int32_t first = weights.size < 8 ? weights.size : 8;
  for (int32_t i = 0; i < first; ++i) weights.data[i] = static_cast<int16_t>(w0);
  repeat_prefix(weights.data, weights.size, first);
  selected_sets.allocate(selection_count);
  outputs.allocate(selection_count);
  // 2048 is one half on the 12-bit scale, a neutral output before the first mix.
  for (int32_t i = 0; i < selection_count; ++i) outputs.data[i] = 2048;
  errors.allocate(selection_count);
  // The second layer has a single selection, so it creates no further layer and the recursion
  // stops there.
  if (selection_count > 1) final_layer = std::make_unique<NeuralMixer>(selection_count, 1, 1, 32767);
}

int NeuralMixer::mix() {
  {
    const int32_t n = added_count;
    const int32_t padded = (n + 7) & ~7;
    int16_t* const x = inputs.data;
    // Clears stale values past the last added input, since the kernels read whole groups of eight.
    // Zeros add nothing to a sum and leave their weights unchanged.
    for (int32_t j = n; j < padded; ++j) x[j] = 0;
    // Training reads this count later, so it covers the same padded inputs as the sums.
    added_count = padded;
  }
  if (final_layer) {
    // This training has to come before the loop below, which overwrites the second layer's inputs
    // with those of the new bit.
    NeuralMixer& second = *final_layer;
    // The second layer learns the bit just coded from its previous inputs.
    second.train(trained_bit);
    // The outputs array first receives the raw sums; the loop below replaces them with the
    // probabilities that training compares with the bit.
    mixer_kernels.weighted_sums(inputs.data, weights.data, input_count, selected_sets.data,
                                selected_count, added_count, outputs.data);
    // Through locals: the six squash-stretch chains are independent, and
    // the compiler need not fear that a store to one array moves the other.
    int32_t* out = outputs.data;
    int16_t* second_inputs = second.inputs.data;
    const int32_t count = selected_count;
    for (int32_t i = 0; i < count; ++i) {
      // The kernels have already shifted each pair by 8, so only the rest of the weight scale is
      // removed here.
      const int p = sigmoid(out[i] >> (mixer_weight_bits - 8));
      out[i] = p;
      second_inputs[i] = static_cast<int16_t>(logit(p));
    }
    second.added_count = count;  // as `add_input` once per output would leave it
    // Training cleared the selection, so set 0 is selected again; otherwise the next training
    // would find nothing selected and skip the weights.
    second.select_context(0, 1);
    // Having no final layer, the second mixer pads its inputs and goes straight to the single sum
    // below.
    return second.mix();
  }
  // The second layer itself: its one set is set 0.
  const int32_t sum = added_count == 8 ? weighted_sum_8(inputs.data, weights.data)
                                       : mixer_kernels.weighted_sum(inputs.data, weights.data, added_count);
  outputs.data[0] = sigmoid(sum >> (final_weight_bits - 8));
  return outputs.data[0];
}

// Uses the inputs, selections and outputs left by the last mix, so nothing may be added or
// selected between the two calls. With no set selected the weights stay as they are, but the bit
// is still stored for the second layer.
void NeuralMixer::train(int bit) {
  trained_bit = bit;
  if (selected_count > 0) {
    const int32_t count = selected_count;
    // The target is 0 or 4096, on the scale of the outputs. For an output of 3072, a 1 bit gives
    // an error of 1024 * 7 = 7168 and a 0 bit gives -21504.
    const int32_t y = bit << probability_bits;
    const int32_t* const out = outputs.data;
    int32_t* const err = errors.data;
    for (int32_t i = 0; i < count; ++i) {
      // Range -28665..28672: fits 16 bits.
      err[i] = static_cast<int16_t>((y - out[i]) * mixer_learning_rate);
    }
    // The usual shape of the second layer, one set over eight padded inputs, which avoids the call
    // through the kernel table.
    if (selected_count == 1 && added_count == 8) {
      adjust_weights_8(inputs.data, weights.data + static_cast<int64_t>(selected_sets.data[0]) * input_count,
                       errors.data[0]);
    } else {
      mixer_kernels.train_sets(inputs.data, weights.data, input_count, selected_sets.data, errors.data,
                               selected_count, added_count);
    }
  }
  // Only the counters are reset, so the next bit's inputs and selections are written from the
  // front again.
  selected_count = 0;
  selection_base = 0;
  added_count = 0;
}

}  // namespace kelzo
