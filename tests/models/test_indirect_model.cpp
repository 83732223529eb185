#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream_fixture.h"
#include "models/indirect_model.h"

namespace kelzo {
namespace {

class IndirectContextsTest : public testing::ByteStreamTest {
 protected:
  void SetUp() override {
    ByteStreamTest::SetUp();
    model = std::make_unique<IndirectContexts>(*stream);
  }
  // Runs the model at the byte start after each byte; returns the contexts
  // of every start.
  std::vector<IndirectContexts::Contexts> feed(std::string_view bytes) {
    std::vector<IndirectContexts::Contexts> all;
    for (char ch : bytes) {
      push_byte(static_cast<uint8_t>(ch));
      all.push_back(model->take_byte());
    }
    return all;
  }
  std::unique_ptr<IndirectContexts> model;
};

TEST_F(IndirectContextsTest, FirstByteStartRecordsAFollowerOfZero) {
  const auto ctx = feed("A");
  EXPECT_EQ(model->follower_table[0], 0x41u);
  EXPECT_EQ(model->pair_follower_table[0], 0x41u);
  // 'A' has never been followed: every context is back(1) (with back(2) = 0).
  EXPECT_EQ(ctx[0], (IndirectContexts::Contexts{0x41, 0x41, 0x41, 0x41, 0x41}));
}

TEST_F(IndirectContextsTest, WhatFollowedTheLastByteAndPairBefore) {
  // At the start after "abxab": 'b' was last followed by 'x', and so was
  // the pair "ab"; 'a' has now been followed by 'b' twice.
  const auto ctx = feed("abxab");
  EXPECT_EQ(ctx.back(),
            (IndirectContexts::Contexts{0x7862, 0x7862, 0x7862, 0x786162, 0x786162}));
  EXPECT_EQ(model->follower_table['a'], 0x6262u);
  EXPECT_EQ(model->pair_follower_table[('x' << 8) | 'a'], 0x62u);
  // A third 'x' after 'b' pushes the older followers up, newest low.
  const auto more = feed("xab");
  EXPECT_EQ(model->follower_table['b'], 0x7878u);
  EXPECT_EQ(model->pair_follower_table[('a' << 8) | 'b'], 0x7878u);
  EXPECT_EQ(more.back(),
            (IndirectContexts::Contexts{0x7862, 0x787862, 0x787862, 0x786162, 0x78786162}));
}

TEST_F(IndirectContextsTest, RunOfOneValueFillsEveryFollowerSlot) {
  const uint32_t x = 0x5A;
  const auto ctx = feed(std::string(6, static_cast<char>(x)));
  // Each start records x once more as a follower of x, and the context reads
  // the word just updated, so v (the followers with x itself appended) holds
  // four copies from start 4 on.
  const IndirectContexts::Contexts expected[] = {
      {0x005A, 0x00005A, 0x0000005A, 0x00005A, 0x0000005A},
      {0x5A5A, 0x005A5A, 0x00005A5A, 0x005A5A, 0x00005A5A},
      {0x5A5A, 0x5A5A5A, 0x005A5A5A, 0x5A5A5A, 0x005A5A5A},
      {0x5A5A, 0x5A5A5A, 0x5A5A5A5A, 0x5A5A5A, 0x5A5A5A5A},
      {0x5A5A, 0x5A5A5A, 0x5A5A5A5A, 0x5A5A5A, 0x5A5A5A5A},
      {0x5A5A, 0x5A5A5A, 0x5A5A5A5A, 0x5A5A5A, 0x5A5A5A5A},
  };
  for (size_t i = 0; i < ctx.size(); ++i) EXPECT_EQ(ctx[i], expected[i]) << "start " << i + 1;
  EXPECT_EQ(model->follower_table[x], 0x5A5A5A5Au);
  EXPECT_EQ(model->pair_follower_table[(x << 8) | x], 0x5A5Au);
}

}  // namespace
}  // namespace kelzo
