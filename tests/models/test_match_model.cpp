// The match model: its rolling hash, how a match is found, grows, is capped
// and dropped, the two inputs it gives, and the window test for candidates.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "byte_stream_fixture.h"
#include "modelling/mixer.h"
#include "modelling/numeric.h"
#include "models/match_model.h"

namespace kelzo::testing {
namespace {

// What one call gave: the returned length and the two inputs.
struct Call {
  int32_t length;
  int in0, in1;
};

class MatchModelTest : public ByteStreamTest {
 protected:
  void SetUp() override {
    ByteStreamTest::SetUp();
    mixer = std::make_unique<NeuralMixer>(8, 1, 1, 0);
    match = std::make_unique<MatchPredictor>(*stream);
  }

  // One bit coded, then the model's call for the next one.
  Call bit(int b) {
    push_bit(b);
    mixer->added_count = 0;
    const int32_t s = match->mix_into(*mixer);
    EXPECT_EQ(mixer->added_count, 2);
    return {s, mixer->inputs.data[0], mixer->inputs.data[1]};
  }
  // The eight calls after the bits of b; the last is at the next byte start.
  std::vector<Call> byte(uint8_t b) {
    std::vector<Call> calls;
    for (int i = 7; i >= 0; --i) calls.push_back(bit((b >> i) & 1));
    return calls;
  }
  // Codes bytes; returns the length recorded at each byte start after them.
  std::vector<int32_t> bytes(const std::vector<uint8_t>& v) {
    std::vector<int32_t> starts;
    for (uint8_t b : v) starts.push_back(byte(b).back().length);
    return starts;
  }

  std::unique_ptr<NeuralMixer> mixer;
  std::unique_ptr<MatchPredictor> match;
};

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

TEST_F(MatchModelTest, TableSizeFollowsTheLevel) {
  EXPECT_EQ(match->position_table.size, 1 << 17);
  StreamState at_level4(4, history_size);
  MatchPredictor at4(at_level4);
  EXPECT_EQ(at4.position_table.size, 1 << 21);
  EXPECT_EQ(at4.table_mask, (1u << 21) - 1);
}

TEST_F(MatchModelTest, HashAtLevel4) {
  reset_stream(4);
  match = std::make_unique<MatchPredictor>(*stream);
  byte(0x61);
  EXPECT_EQ(match->context_hash, 98u);
  byte(0x62);
  EXPECT_EQ(match->context_hash, 781747u);
}

TEST_F(MatchModelTest, NothingBeforeTheFirstMatch) {
  for (const Call& c : byte(0x61)) {
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.in0, 0);
    EXPECT_EQ(c.in1, 0);
  }
}

// One byte value over and over: the match grows by one per byte to 2047 and
// the byte start then records 2048, before the cap.
TEST_F(MatchModelTest, RepeatedByteGrowsToTheCap) {
  const std::vector<int32_t> starts = bytes(std::vector<uint8_t>(3000, 'x'));
  std::size_t first = 0;
  while (first < starts.size() && starts[first] == 0) ++first;
  ASSERT_LT(first, 10u);  // the hash settles after six bytes at this level
  for (std::size_t i = first + 1; i < starts.size(); ++i) {
    const int32_t expected = starts[i - 1] < 2047 ? starts[i - 1] + 1 : 2048;
    ASSERT_EQ(starts[i], expected) << i;
  }
  EXPECT_EQ(starts.back(), 2048);
  EXPECT_EQ(match->match_length, 2047);
  // 'x' = 0111 1000: the next bit predicted is a 0.
  const Call c = byte('x').back();
  EXPECT_EQ(c.in0, -log16(2047) * 4);
  EXPECT_EQ(c.in1, -2048);
}

// Zeros before position 0 agree with zeros coded: an input of zero bytes
// counts its first match far back past the start.
TEST_F(MatchModelTest, BackwardCountReadsZerosBeforeTheStart) {
  const std::vector<int32_t> starts = bytes(std::vector<uint8_t>(12, 0));
  std::size_t first = 0;
  while (first < starts.size() && starts[first] == 0) ++first;
  ASSERT_LT(first, starts.size());
  EXPECT_EQ(starts[first], 2047);
}

// A repeat whose next byte differs first at bit k: inputs at bit_index 0..k,
// none after. For k < 7 the next byte start looks for a new match; for k = 7
// the byte start still grows the length, then drops the match, so that whole
// byte gets no inputs and the search waits one more byte.
TEST_F(MatchModelTest, MispredictedByte) {
  const std::vector<uint8_t> block = random_bytes(200, 3);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    reset_stream();
    match = std::make_unique<MatchPredictor>(*stream);
    bytes(block);
    const std::vector<int32_t> starts = bytes(std::vector<uint8_t>(block.begin(), block.begin() + 100));
    const int32_t running = starts.back();
    ASSERT_GT(running, 50);

    const std::vector<Call> wrong = byte(block[100] ^ static_cast<uint8_t>(0x80 >> k));
    // wrong[i] is the call at bit_index i + 1; the byte's first call, at
    // bit_index 0, was the last call of the byte before.
    for (int i = 0; i + 1 < 8; ++i) {
      const bool predicting = i + 1 <= k;
      EXPECT_EQ(wrong[i].in0 != 0, predicting) << "bit_index " << i + 1;
      EXPECT_EQ(wrong[i].in1 != 0, predicting) << "bit_index " << i + 1;
    }
    const Call next_start = wrong.back();
    if (k < 7) {
      EXPECT_EQ(next_start.length, 0);
    } else {
      EXPECT_EQ(next_start.length, running + 1);
      EXPECT_EQ(next_start.in0, 0);
      for (const Call& c : byte(block[101])) {
        EXPECT_EQ(c.in0, 0);
        EXPECT_EQ(c.in1, 0);
      }
      EXPECT_EQ(match->match_length, 0);
    }
  }
}

// A candidate exactly N bytes back sits at the same buffer index, so only
// the window test rejects it; N - 1 bytes back is still accepted.
TEST_F(MatchModelTest, CandidateMustBeInsideTheWindow) {
  const std::vector<uint8_t> block = random_bytes(40, 4);
  for (int32_t distance : {history_size - 1, history_size}) {
    SCOPED_TRACE(distance);
    reset_stream();
    match = std::make_unique<MatchPredictor>(*stream);
    bytes(block);
    bytes(std::vector<uint8_t>(static_cast<std::size_t>(distance) - block.size(), 0xEE));
    const std::vector<int32_t> starts = bytes(block);
    int32_t longest = 0;
    for (int32_t s : starts) longest = std::max(longest, s);
    if (distance < history_size) {
      EXPECT_GE(longest, 20);
    } else {
      EXPECT_EQ(longest, 0);
    }
  }
}

}  // namespace
}  // namespace kelzo::testing
