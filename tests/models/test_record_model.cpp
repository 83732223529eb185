#include <memory>
#include <string_view>

#include "byte_stream_fixture.h"
#include "models/record_model.h"

namespace kelzo {
namespace {

using testing::ByteStreamTest;

TEST(DistanceLog, BoundaryValues) {
  init_modelling_tables();
  struct Case {
    uint32_t d, expected;
  };
  const Case cases[] = {
      {0, 0},           {1, 0},           {2, 16},           {255, 127},
      {256, 128},       {65535, 255},     {65536, 256},      {(1u << 24) - 1, 383},
      {1u << 24, 384},  {0xFFFFFFFFu, 511},
  };
  for (const Case& c : cases) EXPECT_EQ(distance_log(c.d), c.expected) << "d = " << c.d;
}

using RecordContextsTest = testing::ContextsTest<RecordContexts>;

TEST_F(RecordContextsTest, ContextsOfAShortSequence) {
  // "ABA": A and B are new at positions 1 and 2, A recurs at distance 2, the
  // pair (B, A) is new at 3. Context 1 is log16(distance)/4 with the pair,
  // newest byte high, at bit 9.
  const RecordContexts::Contexts expected[] = {
      {0x4101, (0x4100u << 9) | 0, 0x4100, 0x100, 0x141, 0x2001},
      {0x4202, (0x4241u << 9) | 4, 0x4241, 0x041, 0x042, 0x2000},
      {0x4102, (0x4142u << 9) | 6, 0x4142, 0x142, 0x141, 0x2001},
  };
  const std::string_view text = "ABA";
  for (size_t i = 0; i < text.size(); ++i) {
    push_byte(static_cast<uint8_t>(text[i]));
    EXPECT_EQ(model->take_byte(), expected[i]) << "byte start " << i + 1;
  }
}

TEST_F(RecordContextsTest, ValueDistanceIsTheRecordLength) {
  // One marker per record, always in the same column; every other byte
  // differs from it. From the second record on, context 0 after the marker
  // carries the record length, capped at 255.
  const uint8_t marker = 0xFF;
  for (uint32_t length : {2u, 37u, 255u, 256u, 1000u}) {
    restart();
    for (int record = 0; record < 3; ++record) {
      for (uint32_t column = 0; column < length; ++column) {
        push_byte(column == 1 ? marker : static_cast<uint8_t>(column % 200));
        const RecordContexts::Contexts ctx = model->take_byte();
        if (column == 1 && record > 0) {
          EXPECT_EQ(ctx[0], (uint32_t{marker} << 8) | (length < 255 ? length : 255))
              << "length " << length << ", record " << record;
        }
      }
    }
  }
}

TEST_F(RecordContextsTest, FirstSightingGivesThePositionCappedAt255) {
  for (uint32_t p : {1u, 10u, 254u, 255u, 300u}) {
    restart();
    for (uint32_t i = 1; i < p; ++i) {
      push_byte(0);
      model->take_byte();
    }
    push_byte(0x77);
    EXPECT_EQ(model->take_byte()[0], (0x77u << 8) | (p < 255 ? p : 255)) << "p = " << p;
  }
}

TEST_F(RecordContextsTest, PairDistanceCodeAtTheSixteenBitBoundary) {
  struct Case {
    uint32_t distance, code;
  };
  for (const Case& c : {Case{65535, 63}, Case{65536, 64}, Case{1u << 24, 96}}) {
    restart();
    push_byte(0x12);
    push_byte(0x34);
    stream->coding_state.byte_count = 20'000'000;
    model->pair_last_seen[0x1234] = static_cast<int32_t>(20'000'000 - c.distance);
    const uint32_t ctx1 = model->take_byte()[1];
    EXPECT_EQ(ctx1 & 0x1FF, c.code) << "distance " << c.distance;
    EXPECT_EQ(ctx1 >> 9, 0x3412u);
    EXPECT_EQ(model->pair_last_seen[0x1234], 20'000'000);
    EXPECT_EQ(model->last_seen[0x34], 20'000'000);
  }
}

TEST_F(RecordContextsTest, ParityContextsAlternateOnARun) {
  feed("xxx");
  push_byte('x');
  const RecordContexts::Contexts even = model->take_byte();  // p = 4
  push_byte('x');
  const RecordContexts::Contexts odd = model->take_byte();  // p = 5
  EXPECT_EQ(even[3], 0x078u);
  EXPECT_EQ(odd[3], 0x178u);
  EXPECT_EQ(even[4], 0x078u);
  EXPECT_EQ(odd[4], 0x178u);
  EXPECT_EQ(even[5], 0x2000u);
  EXPECT_EQ(odd[5], 0x2001u);
  // On a run both distances are 1, whose logarithm is 0.
  EXPECT_EQ(odd[0], 0x7801u);
  EXPECT_EQ(odd[1] & 0x1FF, 0u);
}

}  // namespace
}  // namespace kelzo
