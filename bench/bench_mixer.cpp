// Per-bit cost of the mixer kernels in every instruction set, at the model
// set's shape (512 inputs, 6 selections), of one context map's bits, and of
// handing work between two cores once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "modelling/coding_state.h"
#include "modelling/context_map.h"
#include "modelling/mixer.h"
#include "modelling/numeric.h"

namespace kelzo {
namespace {

constexpr int inputs = 512;
constexpr int selections = 6;

const MixerKernels& family(int64_t i) {
  switch (i) {
    case 2: return avx2_mixer_kernels;
    case 1: return sse2_mixer_kernels;
    default: return scalar_mixer_kernels;
  }
}

bool skip_unsupported(benchmark::State& state) {
  if (state.range(0) == 2 && !mixer_isa_supported(MixerIsa::avx2)) {
    state.SkipWithError("no AVX2");
    return true;
  }
  return false;
}

struct Data {
  Data() : x(inputs), w(inputs * 64) {
    std::mt19937 rng(1);
    for (int i = 0; i < inputs; ++i) x[i] = static_cast<int16_t>(static_cast<int>(rng() % 4095) - 2047);
    for (int i = 0; i < inputs * 64; ++i) w[i] = static_cast<int16_t>(static_cast<int>(rng() % 8192) - 1024);
  }
  TrackedArray<int16_t, 16> x, w;
  const int32_t sets[selections] = {3, 17, 29, 40, 51, 63};
};

void BM_WeightedSums(benchmark::State& state) {
  if (skip_unsupported(state)) return;
  const MixerKernels& k = family(state.range(0));
  Data d;
  int32_t sums[selections];
  for (auto _ : state) {
    k.weighted_sums(d.x.data, d.w.data, inputs, d.sets, selections, inputs, sums);
    benchmark::DoNotOptimize(sums);
  }
  state.SetLabel(k.name);
}

void BM_TrainSets(benchmark::State& state) {
  if (skip_unsupported(state)) return;
  const MixerKernels& k = family(state.range(0));
  Data d;
  const int32_t errors[selections] = {700, -700, 3000, -3000, 12, -12};
  for (auto _ : state) {
    k.train_sets(d.x.data, d.w.data, inputs, d.sets, errors, selections, inputs);
    benchmark::ClobberMemory();
  }
  state.SetLabel(k.name);
}

// Eight bits of a 9-context map over a table far larger than the caches,
// with fresh pseudo-random contexts per byte: the lookups' memory latency.
void BM_ContextMapByte(benchmark::State& state) {
  StreamState stream(0, 1 << 20);
  HashedContextMap map(stream, uint32_t{1} << 28, 9);
  // Fault the table in first, so the loop measures lookups, not page faults.
  for (int32_t b = 0; b < map.buckets.size; b += 64) map.buckets.data[b].recent = 0;
  NeuralMixer mixer(64, 1, 1, 0);
  std::mt19937 rng(5);
  uint32_t byte = 0;
  for (auto _ : state) {
    for (int i = 0; i < 9; ++i) map.set_context(rng() & 0xFFFFF);  // about a million contexts
    byte = rng() & 255;
    for (int k = 0; k < 8; ++k) {
      mixer.train(stream.coding_state.last_bit);
      benchmark::DoNotOptimize(map.mix_into(mixer));
      CodingState& cs = stream.coding_state;
      cs.last_bit = static_cast<int>((byte >> (7 - k)) & 1);
      cs.partial_byte = cs.partial_byte * 2 + static_cast<uint32_t>(cs.last_bit);
      if (++cs.bit_index == 8) {
        stream.history.at(cs.byte_count++) = static_cast<uint8_t>(cs.partial_byte);
        cs.partial_byte = 1;
        cs.bit_index = 0;
      }
    }
  }
}

// One round trip between two threads through two cache lines: the least a
// coded bit would pay to split its models between cores, since every bit
// needs the bit before it.
void BM_ThreadHandoff(benchmark::State& state) {
  struct Lines {
    alignas(64) std::atomic<uint64_t> ping{0};
    alignas(64) std::atomic<uint64_t> pong{0};
  } lines;
  std::atomic<bool> done{false};
  std::thread echo([&] {
    uint64_t seen = 0;
    while (!done.load(std::memory_order_relaxed)) {
      const uint64_t v = lines.ping.load(std::memory_order_acquire);
      if (v != seen) {
        seen = v;
        lines.pong.store(v, std::memory_order_release);
      }
    }
  });
  uint64_t n = 0;
  for (auto _ : state) {
    lines.ping.store(++n, std::memory_order_release);
    while (lines.pong.load(std::memory_order_acquire) != n) {
    }
  }
  done.store(true);
  echo.join();
}

BENCHMARK(BM_WeightedSums)->DenseRange(0, 2);
BENCHMARK(BM_TrainSets)->DenseRange(0, 2);
BENCHMARK(BM_ContextMapByte);
BENCHMARK(BM_ThreadHandoff)->UseRealTime();

}  // namespace
}  // namespace kelzo
