#include "byte_stream_fixture.h"
#include "models/sparse_model.h"

namespace kelzo {
namespace {

using SparseContextsTest = testing::ByteStreamTest;

TEST_F(SparseContextsTest, GappedAndMaskedContexts) {
  // back(8)..back(1) = 1C 2F 3D 4E 59 6A 7B 8C: every byte has bit 3 set, so
  // the five-bit masks keep a bit the nibble masks drop.
  for (uint8_t b : {0x1C, 0x2F, 0x3D, 0x4E, 0x59, 0x6A, 0x7B, 0x8C}) push_byte(b);
  const SparseContexts::SparseValues expected = {
      0x006A008C,  // back(3), back(1)
      0x5900008C,  // back(4), back(1)
      0x006A7B00,  // back(3), back(2)
      0x00024E8C,  // back(5), back(1)
      0x00043D8C,  // back(6), back(1)
      0x00063D6A,  // back(6), back(3)
      0x00081C59,  // back(8), back(4)
      0x00607080,  // high nibbles of back(3..1)
      0x50607081,  // high nibbles of back(4..1)
      0x0068788A,  // top five bits of back(3..1)
      0x5868788B,  // top five bits of back(4..1)
  };
  EXPECT_EQ(SparseContexts::sparse_contexts(*stream), expected);
}

TEST_F(SparseContextsTest, OffsetsKeepEqualBytePairsApart) {
  // With every byte equal, the gapped contexts differ only by their offsets
  // and the masked ones only by their tags.
  for (int i = 0; i < 8; ++i) push_byte(0x55);
  const SparseContexts::SparseValues expected = {
      0x00550055, 0x55000055, 0x00555500, 0x25555, 0x45555, 0x65555, 0x85555,
      0x00505050, 0x50505051, 0x00505052, 0x50505053,
  };
  EXPECT_EQ(SparseContexts::sparse_contexts(*stream), expected);
}

TEST_F(SparseContextsTest, ZeroHistoryAfterStartUp) {
  push_byte(0xAB);
  const SparseContexts::SparseValues expected = {
      0xAB, 0xAB, 0, 0x200AB, 0x400AB, 0x60000, 0x80000, 0xA0, 0xA1, 0xAA, 0xAB,
  };
  EXPECT_EQ(SparseContexts::sparse_contexts(*stream), expected);
}

}  // namespace
}  // namespace kelzo
