// The arithmetic coder: the split of the interval, the byte-emitting loop,
// the single final byte, round trips and the count of reads past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder_fixture.h"

namespace kelzo::testing {
namespace {

struct SplitCase {
  uint32_t low, high;
  int p;
  uint32_t split;
};

TEST(ArithmeticCoderSplit, MatchesTheFixedPointRule) {
  const SplitCase cases[] = {
      {0, 0xFFFFFFFF, 2048, 0x7FFFFFFF},
      {0, 0xFFFFFFFF, 2047, 0x7FFFFFFF},  // 2047 is raised to 2048
      {0, 0xFFFFFFFF, 0, 0x000FFFFF},     // a 1 keeps [low, low + (r >> 12)]
      {0, 0xFFFFFFFF, 4095, 0xFFEFFFFF},  // a 0 keeps a non-empty upper part
      {0x00FFFFFF, 0x01000000, 0, 0x00FFFFFF},
      {0x00FFFFFF, 0x01000000, 4095, 0x00FFFFFF},  // r = 1: split = low
      {0x12345678, 0x13000000, 3000, 0x12C98123},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.low << ".." << c.high << " p=" << std::dec << c.p);
    const uint32_t s = ArithmeticCoder::split_point(c.low, c.high, c.p);
    EXPECT_EQ(s, c.split);
    EXPECT_GE(s, c.low);
    EXPECT_LT(s, c.high);
  }
}

// With bounds one apart every bit empties the interval's leading bytes: the
// loop writes four bytes and restores the full interval.
TEST(ArithmeticCoderInterval, BoundsOneApartWriteFourBytes) {
  struct Case {
    int bit;
    std::vector<uint8_t> written;
  };
  const Case cases[] = {{0, {0x01, 0x00, 0x00, 0x00}}, {1, {0x00, 0xFF, 0xFF, 0xFF}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    File out = File::open_temporary("coded");
    ArithmeticCoder coder(CoderMode::compress, out, 1);
    coder.set_interval(0x00FFFFFF, 0x01000000);
    EXPECT_EQ(coder.code_bit(c.bit), c.bit);
    EXPECT_EQ(coder.predictor().stream.coding_state.last_bit, c.bit);
    EXPECT_EQ(coder.low(), 0u);
    EXPECT_EQ(coder.high(), 0xFFFFFFFFu);
    EXPECT_EQ(read_whole_file(out), c.written);
  }
}

TEST(ArithmeticCoderFlush, EmptyStreamIsOneZeroByte) {
  EXPECT_EQ(encode_stream(1, {}), std::vector<uint8_t>{0x00});
  // Decoding nothing still fills the window: 4 reads, 3 of them past the end.
  EXPECT_EQ(decode_stream(1, {0x00}, 0).end_reads, 3);
}

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed, int modulo = 256) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen() % static_cast<uint32_t>(modulo));
  return v;
}

std::vector<uint8_t> repeated_block(std::size_t block, int times) {
  const std::vector<uint8_t> one = random_bytes(block, 7, 64);
  std::vector<uint8_t> v;
  for (int i = 0; i < times; ++i) v.insert(v.end(), one.begin(), one.end());
  return v;
}

struct RoundTripCase {
  std::string name;
  std::vector<uint8_t> bytes;
};

TEST(ArithmeticCoderRoundTrip, DecodesExactlyAndReadsThreeBytesPastTheEnd) {
  const RoundTripCase cases[] = {
      {"one byte", {0x5A}},
      {"zeros", std::vector<uint8_t>(4000, 0)},
      {"ones", std::vector<uint8_t>(4000, 0xFF)},
      {"random", random_bytes(20000, 1)},
      {"skewed", random_bytes(20000, 2, 3)},
      {"long repeats (gated bytes)", repeated_block(1500, 4)},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> coded = encode_stream(1, c.bytes);
    const DecodeResult d = decode_stream(1, coded, c.bytes.size());
    EXPECT_EQ(d.bytes, c.bytes);
    EXPECT_EQ(d.end_reads, 3);
  }
}

// The size a stream expects decides only its memory: whether its large
// context maps start packed and when they move into their tables (at level
// 4 an expectation of 0 or 1000 bytes packs, and this input moves the
// buckets into the table late in the stream), and its
// page sizes. Every expectation codes the same bytes, and a stream decodes
// under any other.
TEST(ArithmeticCoderRoundTrip, ExpectedSizeChangesNoCodedByte) {
  std::vector<uint8_t> text = repeated_block(2000, 3);
  const std::vector<uint8_t> noise = random_bytes(6000, 8, 40);
  text.insert(text.end(), noise.begin(), noise.end());
  const std::vector<uint8_t> reference = encode_stream(4, text);
  for (uint64_t expected : {uint64_t{0}, uint64_t{1000}, uint64_t{text.size()}, uint64_t{1} << 30}) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(encode_stream(4, text, expected), reference);
    EXPECT_EQ(decode_stream(4, reference, text.size(), expected).bytes, text);
  }
}

// A stream cut short is read further past its end than an intact one (how
// much further depends on the wrong bits decoded after the cut).
TEST(ArithmeticCoderRoundTrip, TruncatedStreamReadsFurtherPastTheEnd) {
  const std::vector<uint8_t> plain = random_bytes(5000, 3);
  std::vector<uint8_t> coded = encode_stream(1, plain);
  ASSERT_GT(coded.size(), 10u);
  coded.erase(coded.end() - 10, coded.end());
  EXPECT_GT(decode_stream(1, coded, plain.size()).end_reads, 3);
}

// compress_byte takes the low eight bits by shifts of the int, so the -1 of
// a read at end of file is coded as 0xFF.
TEST(ArithmeticCoderBytes, MinusOneIsCodedAs0xFF) {
  for (int lvl : {0, 1}) {
    SCOPED_TRACE(lvl);
    std::vector<std::vector<uint8_t>> streams;
    for (int c : {-1, 0xFF}) {
      File out = File::open_temporary("coded");
      ArithmeticCoder coder(CoderMode::compress, out, lvl);
      coder.compress_byte(0x41);
      coder.compress_byte(c);
      coder.flush();
      streams.push_back(read_whole_file(out));
    }
    EXPECT_EQ(streams[0], streams[1]);
  }
}

// Store mode copies bytes and never creates the models.
TEST(ArithmeticCoderBytes, StoreModeCopiesAndEndsWithMinusOne) {
  File f = File::open_temporary("stored");
  {
    ArithmeticCoder coder(CoderMode::compress, f, 0);
    for (int c : {0, 0x7F, 0x80, 0x1FF}) coder.compress_byte(c);
    coder.flush();
  }
  EXPECT_EQ(read_whole_file(f), (std::vector<uint8_t>{0x00, 0x7F, 0x80, 0xFF}));
  f.rewind();
  ArithmeticCoder coder(CoderMode::decompress, f, 0);
  std::vector<int> got;
  for (int i = 0; i < 6; ++i) got.push_back(coder.decompress_byte());
  EXPECT_EQ(got, (std::vector<int>{0x00, 0x7F, 0x80, 0xFF, -1, -1}));
  EXPECT_EQ(coder.predictor().models, nullptr);
}

}  // namespace
}  // namespace kelzo::testing
