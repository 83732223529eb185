// Logistic conversions, the log table, the generator and tracked arrays.
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "modelling/context_map.h"
#include "modelling/numeric.h"
#include "modelling/tracked_array.h"
#include "modelling_fixture.h"

namespace kelzo {
namespace {

using testing::ModellingTest;

struct IntCase {
  int in;
  int out;
};

TEST_F(ModellingTest, SigmoidTellingValues) {
  const IntCase cases[] = {{-100000, 0}, {-2048, 0}, {-2047, 1}, {-1, 2043}, {0, 2047},
                           {1, 2051},    {4, 2063},  {128, 2549}, {2047, 4094}, {2048, 4095},
                           {100000, 4095}};
  for (const IntCase& c : cases) EXPECT_EQ(sigmoid(c.in), c.out) << "x = " << c.in;
}

TEST_F(ModellingTest, SigmoidHitsEveryInnerPointAndNeverFalls) {
  for (int j = 1; j < 32; ++j) EXPECT_EQ(sigmoid((j - 16) * 128), sigmoid_points[j]) << "point " << j;
  for (int x = -2047; x < 2047; ++x) ASSERT_LE(sigmoid(x), sigmoid(x + 1)) << "x = " << x;
}

TEST_F(ModellingTest, LogitTellingValues) {
  const IntCase cases[] = {{0, -2047}, {1, -2047}, {2, -1984}, {2047, 0},
                           {2048, 1},  {4094, 1984}, {4095, 2047}};
  for (const IntCase& c : cases) EXPECT_EQ(logit(c.in), c.out) << "p = " << c.in;
}

TEST_F(ModellingTest, LogitIsTheLeastLogitReachingEachProbability) {
  for (int p = 0; p < 4095; ++p) {
    const int x = logit(p);
    ASSERT_GE(sigmoid(x), p) << "p = " << p;
    if (x > -2047) {
      ASSERT_LT(sigmoid(x - 1), p) << "p = " << p;
    }
  }
}

TEST_F(ModellingTest, Log16TellingValues) {
  const IntCase cases[] = {{0, 0},     {1, 0},     {2, 16},    {3, 25},  {4, 32}, {7, 44},
                           {256, 128}, {257, 128}, {939, 158}, {65535, 255}};
  for (const IntCase& c : cases) EXPECT_EQ(log16(c.in), c.out) << "x = " << c.in;
}

// The building rule gives floor(16 log2 x) except at 32 values where
// 16 log2 x lies within a hair of a whole number: 28 just below it, where
// the entry holds that whole number (the first at x = 939), and four just
// above it near the top (55109, 57549, 60097, 62758), where the drift of the
// truncated terms leaves the entry one short.
TEST_F(ModellingTest, Log16DepartsFromTheExactLogAtThirtyTwoValues) {
  std::vector<int> above, below;
  for (int x = 2; x < 65536; ++x) {
    const long double exact = 16.0L * std::log2(static_cast<long double>(x));
    const int floor_value = static_cast<int>(std::floor(exact));
    if (log16(x) == floor_value) continue;
    if (log16(x) == floor_value + 1) {
      ASSERT_GT(exact - floor_value, 0.99L) << "x = " << x;
      above.push_back(x);
    } else {
      ASSERT_EQ(log16(x), floor_value - 1) << "x = " << x;
      ASSERT_LT(exact - floor_value, 0.01L) << "x = " << x;
      below.push_back(x);
    }
  }
  ASSERT_EQ(above.size(), 28u);
  EXPECT_EQ(above[0], 939);
  EXPECT_EQ(below, (std::vector<int>{55109, 57549, 60097, 62758}));
}

TEST_F(ModellingTest, Random32FirstDrawsAfterSeeding) {
  const uint32_t expected[] = {2423102128u, 4176306563u, 2472776840u, 3455109155u};
  for (uint32_t e : expected) EXPECT_EQ(stream.random.next(), e);
  EXPECT_EQ(stream.random.step, 4u);
}

TEST_F(ModellingTest, Random32SeedWords) {
  EXPECT_EQ(stream.random.words[0], 123456789u);
  EXPECT_EQ(stream.random.words[1], 987654321u);
  // The product is reduced before the shift: 123456789 * 23 wraps past 2^32.
  EXPECT_EQ(stream.random.words[2], ((123456789u * 23u) >> 4) + 987654321u * 11u);
}

// ---- TrackedArray -----------------------------------------------------------

TEST(TrackedArrayTest, EmptyArrayHoldsNoBlock) {
  for (int n : {0, -5}) {
    TrackedArray<int16_t, 16> a(n);
    EXPECT_EQ(a.block, nullptr);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, n);
  }
}

struct RequestCase {
  std::size_t requested;
  std::size_t expected;
};

TEST(TrackedArrayTest, BytesRequestedPerVariant) {
  constexpr int32_t n = 1000;
  const RequestCase cases[] = {
      {TrackedArray<uint8_t>::request_bytes(n), n},                  // history, x86 buffer
      {TrackedArray<int16_t, 16>::request_bytes(n), 2 * n + 16},     // mixer
      {TrackedArray<uint16_t>::request_bytes(n), 2 * n},             // refiners
      {TrackedArray<uint8_t, 64>::request_bytes(n), n + 64},         // run maps
      {TrackedArray<RunEntry, 64>::request_bytes(n / 4), n + 64},    // run maps, as entries
      {TrackedArray<HistoryBucket, 64>::request_bytes(n), 64 * (n + 1)},
      {TrackedArray<uint32_t>::request_bytes(n), 4 * n},
  };
  for (const RequestCase& c : cases) EXPECT_EQ(c.requested, c.expected);
}

TEST(TrackedArrayTest, AlignedStartIsStrictlyAfterTheBlock) {
  auto at = [](std::uintptr_t a) { return reinterpret_cast<unsigned char*>(a); };
  EXPECT_EQ((TrackedArray<int16_t, 16>::aligned_start)(at(0x1000)), at(0x1010));
  EXPECT_EQ((TrackedArray<int16_t, 16>::aligned_start)(at(0x1001)), at(0x1010));
  EXPECT_EQ((TrackedArray<int16_t, 16>::aligned_start)(at(0x100F)), at(0x1010));
  EXPECT_EQ((TrackedArray<HistoryBucket, 64>::aligned_start)(at(0x1000)), at(0x1040));
  EXPECT_EQ((TrackedArray<HistoryBucket, 64>::aligned_start)(at(0x1008)), at(0x1040));
  EXPECT_EQ(TrackedArray<uint8_t>::aligned_start(at(0x1003)), at(0x1003));
}

template <typename T, int A>
void expect_zeroed_and_aligned(int32_t n) {
  TrackedArray<T, A> a(n);
  ASSERT_NE(a.data, nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(a.data);
  for (std::size_t i = 0; i < sizeof(T) * static_cast<std::size_t>(n); ++i) ASSERT_EQ(bytes[i], 0);
  if constexpr (A != 0) {
    const std::ptrdiff_t offset = reinterpret_cast<unsigned char*>(a.data) - a.block;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data) % A, 0u);
    EXPECT_GT(offset, 0);
    EXPECT_LE(offset, A);
  } else {
    EXPECT_EQ(reinterpret_cast<unsigned char*>(a.data), a.block);
  }
}

TEST(TrackedArrayTest, EveryVariantStartsZeroedAtItsAlignment) {
  expect_zeroed_and_aligned<uint8_t, 0>(4097);
  expect_zeroed_and_aligned<int16_t, 16>(520);
  expect_zeroed_and_aligned<uint16_t, 0>(33 * 3);
  expect_zeroed_and_aligned<RunEntry, 64>(64);
  expect_zeroed_and_aligned<HistoryBucket, 64>(16);
  expect_zeroed_and_aligned<uint32_t, 0>(9);
}

TEST(TrackedArrayTest, ResizeKeepsContentsAndZeroFillsGrowth) {
  TrackedArray<uint8_t> a;
  a.resize(0);
  EXPECT_EQ(a.data, nullptr);
  a.resize(4);
  for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(i + 1);
  a.resize(2);  // shrinking keeps the block
  EXPECT_EQ(a.size, 2);
  EXPECT_EQ(a.capacity, 4);
  a.resize(100);
  EXPECT_EQ(a.size, 100);
  EXPECT_EQ(a.capacity, 100);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  for (int i = 2; i < 100; ++i) ASSERT_EQ(a[i], 0) << i;  // only min(old size, n) copied
}

#if defined(__linux__)
// Pages of [p, p + bytes) the system holds in memory.
std::size_t resident_pages(const void* p, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const std::size_t count = (reinterpret_cast<std::uintptr_t>(p) + bytes - start + page - 1) / page;
  std::vector<unsigned char> in_core(count);
  if (mincore(reinterpret_cast<void*>(start), count * page, in_core.data()) != 0) return SIZE_MAX;
  std::size_t n = 0;
  for (unsigned char c : in_core) n += c & 1;
  return n;
}

// A table of 4 MiB or more weighs only the pages written to, whatever the
// level reserves: 64 MiB with a few scattered entries written stays a few
// pages, starts on a large-page boundary and reads zero everywhere else.
TEST(TrackedArrayTest, LargeTableCostsOnlyThePagesWritten) {
  {
    TrackedArray<HistoryBucket, 64> a(1 << 20, PagePolicy{1000});  // a small input: no large pages
    const std::size_t bytes = sizeof(HistoryBucket) << 20;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data) % (std::size_t{2} << 20), 0u);
    EXPECT_EQ(resident_pages(a.data, bytes), 0u);
    for (int32_t i : {0, 4097, 300000, (1 << 20) - 1}) a[static_cast<std::size_t>(i)].recent = 7;
    EXPECT_LE(resident_pages(a.data, bytes), 4u);
    EXPECT_EQ(a[1].recent, 0);
    EXPECT_EQ(a[(1 << 20) - 2].recent, 0);
  }
}

// Growing the history from a small block into a mapped one, and a mapped
// one into a larger mapping, keeps what was there and reads zero after it.
TEST(TrackedArrayTest, ResizeIntoMappedBlocksKeepsContents) {
  TrackedArray<uint8_t> a(16);
  for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(i + 1);
  for (int32_t n : {8 << 20, 32 << 20}) {
    a.resize(n);
    ASSERT_NE(a.mapped_bytes, 0u);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(a[i], i + 1) << "n = " << n;
    EXPECT_EQ(a[16], 0);
    EXPECT_EQ(a[static_cast<std::size_t>(n) - 1], 0);
    a[static_cast<std::size_t>(n) - 1] = 9;
  }
  EXPECT_EQ(a[(8 << 20) - 1], 9);
  a.release();
  EXPECT_EQ(a.block, nullptr);
  EXPECT_EQ(a.mapped_bytes, 0u);
}
#endif

}  // namespace
}  // namespace kelzo
