// The mixer's kernels (every instruction set against the scalar reference)
// and its two-layer forward and training passes.
#include <cstdint>
#include <random>
#include <vector>

#include "modelling/mixer.h"
#include "modelling_fixture.h"

namespace kelzo {
namespace {

using testing::ModellingTest;

// Restores the start-up kernel family after a test switches it.
class KernelGuard {
 public:
  KernelGuard() : saved_(mixer_kernels) {}
  ~KernelGuard() { mixer_kernels = saved_; }

 private:
  MixerKernels saved_;
};

std::vector<const MixerKernels*> supported_families() {
  std::vector<const MixerKernels*> f = {&scalar_mixer_kernels, &sse2_mixer_kernels};
  if (mixer_isa_supported(MixerIsa::avx2)) f.push_back(&avx2_mixer_kernels);
  return f;
}

// 16-byte aligned vectors, as the mixer keeps them.
struct Vectors {
  explicit Vectors(int n) : x(n), w(n) {}
  TrackedArray<int16_t, 16> x, w;
};

// Values biased toward the saturation edges, so 2x, the rounding add and
// the weight update all clip in some elements.
int16_t edgy(std::mt19937& rng) {
  static const int16_t edges[] = {-32768, -32767, -16385, -16384, -1, 0, 1, 16383, 16384, 32766, 32767};
  const uint32_t r = rng();
  if (r % 4 == 0) return edges[(r >> 8) % std::size(edges)];
  return static_cast<int16_t>(rng());
}

TEST(MixerKernelTest, PairsTruncateTogetherAndStepsSaturate) {
  Vectors v(8);
  for (const MixerKernels* k : supported_families()) {
    for (int i = 0; i < 8; ++i) v.x[i] = v.w[i] = 0;
    // Pairing: (1*128 + 1*128) >> 8 = 1; shifting each product would give 0.
    v.x[0] = v.x[1] = 1;
    v.w[0] = v.w[1] = 128;
    EXPECT_EQ(k->weighted_sum(v.x.data, v.w.data, 8), 1) << k->name;
    v.x[0] = 256;
    v.x[1] = 0;
    EXPECT_EQ(k->weighted_sum(v.x.data, v.w.data, 8), 128) << k->name;

    // x = 256, err = 28672: ((512 * 28672 >> 16) + 1) >> 1 = 112.
    v.w[0] = 1000;
    v.w[1] = 32760;
    v.x[1] = 256;
    k->adjust_weights(v.x.data, v.w.data, 8, 28672);
    EXPECT_EQ(v.w[0], 1112) << k->name;
    EXPECT_EQ(v.w[1], 32767) << k->name;  // saturates, does not wrap to 32872
    EXPECT_EQ(v.w[2], 0) << k->name;      // a zero input moves nothing
  }
}

struct AdjustCase {
  int16_t x, w;
  int err;
  int16_t expected;
};

// Each step's saturation, in isolation.
TEST(MixerKernelTest, AdjustWeightsSaturatingSteps) {
  const AdjustCase cases[] = {
      {256, 0, 28672, 112},
      {-256, 0, 28672, -112},
      {256, 0, -28665, -112},       // (512 * -28665) >> 16 = -224, (-224 + 1) >> 1 = -112
      {1, 0, 32767, 0},             // (2 * 32767) >> 16 = 0, (0 + 1) >> 1 = 0
      {32767, 0, 32767, 8192},      // 2x clips to 32767: (32767^2 >> 16) = 16383, +1 >> 1 = 8192
      {-32768, 0, -32768, 8192},    // 2x clips to -32768: 2^30 >> 16 = 16384 -> 16385 >> 1 = 8192
      {-32768, -32760, 32767, -32768},  // weight saturates low
      {100, 7, 0, 7},               // zero error: +1 >> 1 = 0
      {-1, 7, 32767, 7},            // (-2 * 32767) >> 16 = -1, 0 >> 1 = 0
      {-3, 7, 32767, 6},            // (-6 * 32767) >> 16 = -3, -2 >> 1 = -1
  };
  for (const MixerKernels* k : supported_families()) {
    Vectors v(8);
    for (const AdjustCase& c : cases) {
      for (int i = 0; i < 8; ++i) {
        v.x[i] = c.x;
        v.w[i] = c.w;
      }
      k->adjust_weights(v.x.data, v.w.data, 8, c.err);
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(v.w[i], c.expected) << k->name << " x " << c.x << " w " << c.w << " err " << c.err;
      }
    }
  }
}

TEST(MixerKernelTest, WeightedSumWrapsLikeThePackedMultiplyAdd) {
  Vectors v(8);
  for (int i = 0; i < 8; ++i) v.x[i] = v.w[i] = -32768;
  // Each pair is 2^31, which wraps to -2^31 in 32 bits: >> 8 gives -2^23.
  for (const MixerKernels* k : supported_families()) {
    EXPECT_EQ(k->weighted_sum(v.x.data, v.w.data, 8), 4 * -(1 << 23)) << k->name;
  }
}

// Every family against the scalar reference on random data, over lengths
// that exercise whole and part vectors; the results are also folded into
// one value so that a change to the reference itself shows.
TEST(MixerKernelTest, VectorKernelsEqualScalar) {
  std::mt19937 rng(20240611);
  uint32_t fold = 0;
  for (int round = 0; round < 400; ++round) {
    const int n = 8 * (1 + static_cast<int>(rng() % 66));  // 8..528
    Vectors v(n);
    for (int i = 0; i < n; ++i) {
      v.x[i] = edgy(rng);
      v.w[i] = edgy(rng);
    }
    int err = static_cast<int16_t>(edgy(rng));
    const int32_t want_sum = weighted_sum_scalar(v.x.data, v.w.data, n);
    std::vector<int16_t> want_w(v.w.data, v.w.data + n);
    adjust_weights_scalar(v.x.data, want_w.data(), n, err);
    fold = fold * 31 + static_cast<uint32_t>(want_sum);
    for (int i = 0; i < n; ++i) fold = fold * 31 + static_cast<uint16_t>(want_w[i]);

    for (const MixerKernels* k : supported_families()) {
      ASSERT_EQ(k->weighted_sum(v.x.data, v.w.data, n), want_sum) << k->name << " n " << n;
      Vectors got(n);
      for (int i = 0; i < n; ++i) {
        got.x[i] = v.x[i];
        got.w[i] = v.w[i];
      }
      k->adjust_weights(got.x.data, got.w.data, n, err);
      for (int i = 0; i < n; ++i) ASSERT_EQ(got.w[i], want_w[i]) << k->name << " n " << n << " i " << i;
    }
  }
  EXPECT_EQ(fold, 1028615398u) << "fold of the scalar results";
}

// The batch forms pass over the inputs once for up to six sets; seven sets
// take a second pass. Counts on both sides of that, n with an 8-element tail.
TEST(MixerKernelTest, BatchFormsEqualSingleCalls) {
  std::mt19937 rng(7);
  constexpr int n = 40, sets = 9;
  const int32_t chosen[] = {4, 0, 2, 8, 7, 1, 5};
  const int32_t errors[] = {28672, -28665, 1234, -1, 0, 77, -30000};
  for (const int count : {1, 3, 6, 7}) {
    for (const MixerKernels* k : supported_families()) {
      TrackedArray<int16_t, 16> x(n), w(n * sets), w_single(n * sets);
      for (int i = 0; i < n; ++i) x[i] = edgy(rng);
      for (int i = 0; i < n * sets; ++i) w[i] = w_single[i] = edgy(rng);
      int32_t sums[7];
      k->weighted_sums(x.data, w.data, n, chosen, count, n, sums);
      for (int s = 0; s < count; ++s)
        EXPECT_EQ(sums[s], k->weighted_sum(x.data, w.data + chosen[s] * n, n)) << k->name << " count " << count;
      k->train_sets(x.data, w.data, n, chosen, errors, count, n);
      for (int s = 0; s < count; ++s) k->adjust_weights(x.data, w_single.data + chosen[s] * n, n, errors[s]);
      for (int i = 0; i < n * sets; ++i) ASSERT_EQ(w[i], w_single[i]) << k->name << " count " << count << " " << i;
    }
  }
}

// ---- the mixer --------------------------------------------------------------

TEST_F(ModellingTest, InputCountRoundsUpToEight) {
  const int cases[][2] = {{1, 8}, {6, 8}, {8, 8}, {9, 16}, {512, 512}};
  for (const auto& c : cases) EXPECT_EQ(NeuralMixer(c[0], 1, 1, 128).input_count, c[1]) << c[0];
}

TEST_F(ModellingTest, ConstructionState) {
  NeuralMixer m(20, 9, 3, 128);
  EXPECT_EQ(m.input_count, 24);
  for (int i = 0; i < 9 * 24; ++i) ASSERT_EQ(m.weights[i], 128);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.outputs[i], 2048);
  ASSERT_NE(m.final_layer, nullptr);
  EXPECT_EQ(m.final_layer->input_count, 8);
  EXPECT_EQ(m.final_layer->set_count, 1);
  EXPECT_EQ(m.final_layer->final_layer, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.final_layer->weights[i], 32767);
  EXPECT_EQ(NeuralMixer(8, 1, 1, 5).final_layer, nullptr);
}

TEST_F(ModellingTest, SelectionsAddressConsecutiveBlocks) {
  NeuralMixer m(8, 20, 3, 0);
  m.select_context(2, 4);
  m.select_context(0, 10);
  m.select_context(5, 6);
  EXPECT_EQ(m.selected_sets[0], 2);
  EXPECT_EQ(m.selected_sets[1], 4);
  EXPECT_EQ(m.selected_sets[2], 19);
}

TEST_F(ModellingTest, ZeroInputsGiveOneHalfThroughBothLayers) {
  NeuralMixer m(16, 6, 3, 128);
  m.train(last_bit());
  for (int i = 0; i < 10; ++i) m.add_input(0);
  m.select_context(0, 2);
  m.select_context(1, 2);
  m.select_context(1, 2);
  EXPECT_EQ(m.mix(), 2047);
  EXPECT_EQ(m.added_count, 16);  // padded with zeros
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.outputs[i], 2047);
  EXPECT_EQ(m.final_layer->added_count, 8);
}

TEST_F(ModellingTest, ForwardPassShifts) {
  NeuralMixer m(8, 2, 2, 128);
  m.add_input(256);
  m.select_context(0, 1);
  m.select_context(0, 1);
  const int p = m.mix();
  // First layer: (256 * 128) >> 8 = 128, sigmoid(128 >> 5) = sigmoid(4).
  EXPECT_EQ(m.outputs[0], 2063);
  EXPECT_EQ(m.outputs[1], 2063);
  // Second layer: its inputs are logit(2063) = 4; one pair of 4 * 32767,
  // (262136 >> 8) >> 8 = 3, and sigmoid(3) = 2059.
  EXPECT_EQ(m.final_layer->inputs[0], 4);
  EXPECT_EQ(m.final_layer->inputs[1], 4);
  EXPECT_EQ(p, 2059);
}

TEST_F(ModellingTest, TrainWithoutSelectionChangesNothing) {
  NeuralMixer m(8, 3, 2, 128);
  stream.coding_state.last_bit = 1;
  m.add_input(1000);
  m.train(last_bit());
  for (int i = 0; i < 3 * 8; ++i) ASSERT_EQ(m.weights[i], 128);
  EXPECT_EQ(m.added_count, 0);
}

// The first layer learns at `train`, the second at the next `mix`, each
// from its own inputs and outputs of the bit before.
TEST_F(ModellingTest, EachLayerLearnsFromItsPreviousBit) {
  NeuralMixer m(8, 4, 2, 128);
  m.add_input(256);
  m.add_input(-512);
  m.select_context(1, 2);
  m.select_context(0, 2);
  m.mix();
  const int out1 = m.outputs[0], out2 = m.outputs[1];
  const int16_t second_in0 = m.final_layer->inputs[0];
  const int second_out = m.final_layer->outputs[0];

  stream.coding_state.last_bit = 1;
  m.train(last_bit());
  // Set 1 (first selection) and set 2 (second) moved by their own errors; 0 and 3 kept.
  auto moved = [](int x, int out) {
    int err = static_cast<int16_t>(((1 << 12) - out) * 7);
    int16_t w = 128;
    int16_t xs = static_cast<int16_t>(x);
    adjust_weights_scalar(&xs, &w, 1, err);  // one element: the scalar loop needs no padding
    return w;
  };
  EXPECT_EQ(m.weight_set(1)[0], moved(256, out1));
  EXPECT_EQ(m.weight_set(1)[1], moved(-512, out1));
  EXPECT_EQ(m.weight_set(2)[0], moved(256, out2));
  EXPECT_EQ(m.weight_set(0)[0], 128);
  EXPECT_EQ(m.weight_set(3)[0], 128);
  EXPECT_EQ(m.final_layer->weights[0], 32767);  // not yet

  m.add_input(0);
  m.select_context(0, 2);
  m.select_context(0, 2);
  m.mix();
  int16_t w = 32767;
  const int err = static_cast<int16_t>(((1 << 12) - second_out) * 7);
  adjust_weights_scalar(&second_in0, &w, 1, err);
  EXPECT_EQ(m.final_layer->weights[0], w);
}

// Whole mixer runs with every kernel family give the same predictions.
TEST_F(ModellingTest, KernelFamiliesGiveIdenticalPredictions) {
  KernelGuard guard;
  std::vector<std::vector<int>> runs;
  for (const MixerKernels* k : supported_families()) {
    mixer_kernels = *k;
    stream.coding_state = CodingState{};
    std::mt19937 rng(99);
    NeuralMixer m(60, 30, 3, 128);
    std::vector<int> predictions;
    for (int bit = 0; bit < 3000; ++bit) {
      m.train(last_bit());
      for (int i = 0; i < 57; ++i) m.add_input(static_cast<int>(rng() % 4095) - 2047);
      m.select_context(static_cast<int>(rng() % 10), 10);
      m.select_context(static_cast<int>(rng() % 10), 10);
      m.select_context(static_cast<int>(rng() % 10), 10);
      const int p = m.mix();
      predictions.push_back(p);
      stream.coding_state.last_bit = static_cast<int>(rng() % 4096) < p ? 1 : 0;
    }
    runs.push_back(predictions);
  }
  for (std::size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r], runs[0]) << supported_families()[r]->name;
}

}  // namespace
}  // namespace kelzo
