// The built-in word list is frozen.
//
// A text stream codes each dictionary word by its number in the list, and
// names the list only by its file suffix ("1"); nothing in an archive checks
// that the list is the one it was made with. A list with one word changed,
// added, removed or moved decodes every archive made with the old one into
// other words. So once archives exist these bytes never change: this test
// fails on any change to data/words.dic, and the fix is to restore the file,
// never to update the figures below.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/builtin_dictionary.h"

namespace kelzo {
namespace {

// 64-bit FNV-1a: enough to tell any edit of the list, and written out here
// so that the pinned value depends on nothing else in the tree.
uint64_t fnv1a_64(const unsigned char* bytes, std::size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

TEST(BuiltInList, HasItsFrozenSizeAndChecksum) {
  EXPECT_EQ(builtin_dictionary_size, 376897u);
  EXPECT_EQ(fnv1a_64(builtin_dictionary, builtin_dictionary_size), 0x047D3D3279BC5CC0ull);
}

TEST(BuiltInList, HasTheShapeOfADictionaryWithoutCharsets) {
  const std::string text(reinterpret_cast<const char*>(builtin_dictionary), builtin_dictionary_size);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the last line ends with LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 13u + 43600u);
  EXPECT_EQ(lines[0], "80000");
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(lines[i], "") << "charset line " << i;
  // Word numbers 1, 2, 3 and the last two, as every archive codes them.
  EXPECT_EQ(lines[13], "a");
  EXPECT_EQ(lines[14], "an");
  EXPECT_EQ(lines[15], "the");
  EXPECT_EQ(lines[13 + 43598], "baba");
  EXPECT_EQ(lines[13 + 43599], "kaaba");
  for (std::size_t i = 13; i < lines.size(); ++i) {
    ASSERT_FALSE(lines[i].empty()) << "word " << i - 12;
    for (char c : lines[i]) ASSERT_TRUE(c >= 'a' && c <= 'z') << "word " << i - 12;
  }
}

}  // namespace
}  // namespace kelzo
