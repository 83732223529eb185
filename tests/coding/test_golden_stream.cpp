// The coded stream of the reference archives, checked below the driver: the
// bytes after the header's 0x1A in a level-0 archive are the plain stream
// (kind byte and filtered bytes of every file), so coding them
// at level n must give exactly the bytes after 0x1A in the level-n archive,
// and decoding those must give them back, reading 3 bytes past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "coder_fixture.h"

namespace kelzo::testing {
namespace {

std::vector<uint8_t> stream_of(const std::string& archive) {
  const std::string path = std::string(KELZO_TEST_DATA) + "/golden/archives/" + archive;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto end_of_header = std::find(all.begin(), all.end(), uint8_t{0x1A});
  EXPECT_NE(end_of_header, all.end()) << path;
  if (end_of_header == all.end()) return {};
  return std::vector<uint8_t>(end_of_header + 1, all.end());
}

// Index of the first differing byte, or -1.
int64_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

struct StreamCase {
  const char* family;  // "bin" or "txt": archives <family>-L<level>.kz
  int level;
};

// Test listings show a case as its archive's name, "bin-L4".
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.family << "-L" << c.level; }

class GoldenStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GoldenStream, EncodesAndDecodesTheReferenceBytes) {
  const StreamCase c = GetParam();
  const std::string family = c.family;
  const std::vector<uint8_t> plain = stream_of(family + "-L0.kz");
  const std::vector<uint8_t> reference = stream_of(family + "-L" + std::to_string(c.level) + ".kz");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(reference.empty());

  const std::vector<uint8_t> coded = encode_stream(c.level, plain);
  EXPECT_EQ(coded.size(), reference.size());
  EXPECT_EQ(first_difference(coded, reference), -1);

  const DecodeResult decoded = decode_stream(c.level, reference, plain.size());
  EXPECT_EQ(first_difference(decoded.bytes, plain), -1);
  EXPECT_EQ(decoded.end_reads, 3);
}

INSTANTIATE_TEST_SUITE_P(Levels, GoldenStream,
                         ::testing::Values(StreamCase{"bin", 1}, StreamCase{"bin", 2}, StreamCase{"bin", 3},
                                           StreamCase{"bin", 4}, StreamCase{"bin", 6}, StreamCase{"bin", 9},
                                           StreamCase{"txt", 1}, StreamCase{"txt", 4}),
                         [](const auto& info) {
                           std::string name = info.param.family;
                           name += "_L";
                           name += std::to_string(info.param.level);
                           return name;
                         });

}  // namespace
}  // namespace kelzo::testing
