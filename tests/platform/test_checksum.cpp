/*
 * Pins the library's checksum to fixed values, then uses the one-shot checksum_of as the yardstick
 * for the other ways in: the incremental Checksum object and a whole file read by name.
 */
#include "platform/checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kelzo {
namespace {

TEST(Checksum, KnownValuesOfTheLibrary) {
  EXPECT_EQ(checksum_of("", 0), 0xEF46DB3751D8E999ull);
  EXPECT_EQ(checksum_of("abc", 3), 0x44BC2CF5AD770999ull);
}

// The byte-at-a-time path buffers 4 KiB: lengths around the buffer's size
// and mixed calls must give the one-shot value.
TEST(Checksum, BufferedBytesGiveTheOneShotValue) {
  std::string data;
  // The low byte of i * 131 repeats every 256 steps; the shifted part breaks that, so byte 0 is
  // 0x00 but byte 4096 is 0x20, and a swapped or replayed buffer changes the sum.
  for (int i = 0; i < 3 * 4096 + 17; ++i) data.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  for (std::size_t n : {0ul, 1ul, 4095ul, 4096ul, 4097ul, 8192ul, data.size()}) {
    Checksum sum;
    for (std::size_t i = 0; i < n; ++i) sum.add(static_cast<unsigned char>(data[i]));
    EXPECT_EQ(sum.value(), checksum_of(data.data(), n)) << n;
  }
  Checksum mixed;
  mixed.add(data.data(), 100);
  for (std::size_t i = 100; i < 5000; ++i) mixed.add(static_cast<unsigned char>(data[i]));
  uint64_t partial = mixed.value();  // taking a value midway changes nothing
  EXPECT_EQ(partial, checksum_of(data.data(), 5000));
  mixed.add(data.data() + 5000, data.size() - 5000);
  EXPECT_EQ(mixed.value(), checksum_of(data.data(), data.size()));
  mixed.reset();
  EXPECT_EQ(mixed.value(), checksum_of("", 0));
}

TEST(Checksum, EndOfFileCountsAsFF) {
  Checksum a;
  // An int of -1 narrowed to a byte is 0xFF, so it counts as one byte of data.
  a.add(-1);
  const unsigned char ff = 0xFF;
  EXPECT_EQ(a.value(), checksum_of(&ff, 1));
}

TEST(Checksum, OfAFile) {
  char name[] = "/tmp/kelzo-checksum-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  std::string data(70000, 'x');
  data[12345] = 'y';
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
  uint64_t v = 0;
  EXPECT_TRUE(checksum_of_file(name, v));
  EXPECT_EQ(v, checksum_of(data.data(), data.size()));
  ::unlink(name);
  EXPECT_FALSE(checksum_of_file(name, v));
}

}  // namespace
}  // namespace kelzo
