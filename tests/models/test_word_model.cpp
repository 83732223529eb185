#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "byte_stream_fixture.h"
#include "models/word_model.h"

namespace kelzo {
namespace {

using WordContextsTest = testing::ContextsTest<WordContexts>;

TEST_F(WordContextsTest, AllContextsAfterTwoLetters) {
  // word_hash[0] = 97 * 8416 + 98, letter_hash = 97 * 15952 + 98,
  // h = word_hash[0] * 271 + 98; no line yet, so column = 2 + 2 and above is
  // back(1).
  const WordContexts::Contexts expected = {
      221258048, 816450, 221258048, 816450, 221258048, 1547442, 1547442 & 0xFFFFF,
      221258048, 221258048, 221258048,
      0x6100, 0x0000, 0x000062, 0x000061,  // (b2, b4), (b4, b3), (b5, b3, b1), (b6, b4, b2)
      221258048, 221258048,
      (4 << 16) | (98 << 8) | 98, (98 << 8) | 98, (4 << 8) | 98, 4,
  };
  EXPECT_EQ(feed("ab"), expected);
}

TEST_F(WordContextsTest, WordHistoryShiftsAtEachWordEnd) {
  struct Case {
    std::string_view text;
    uint32_t word_hash[5];
    uint32_t letter_hash;
  };
  const Case cases[] = {
      {"ab", {816450, 0, 0, 0, 0}, 1547442},
      {"ab ", {0, 816450 * 11, 0, 0, 0}, 1547442},
      // Two non-letters in a row shift once; a digit ends a word too.
      {"ab \t", {0, 816450 * 11, 0, 0, 0}, 1547442},
      {"ab7", {0, 816450 * 11, 0, 0, 0}, 1547442},
      {"ab c.", {0, 99 * 11, 816450u * 11 * 13, 0, 0}, 3209958403},
      {"one two three four five six",
       {3851257944, 527040535, 3197145934, 1613172411, 997654755},
       2040928840},
      // Bytes 128..255 are letters as they are.
      {"\xC3\xA9", {0xC3 * 8416 + 0xA9, 0, 0, 0, 0}, 0xC3 * 15952 + 0xA9},
      // Capitals fold; other ASCII bytes next to the letters do not.
      {"AZ", {97 * 8416 + 122, 0, 0, 0, 0}, 97 * 15952 + 122},
      {"@[", {0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    restart();
    feed(c.text);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(model->word_hash[i], c.word_hash[i]) << '"' << c.text << "\" word " << i;
    EXPECT_EQ(model->letter_hash, c.letter_hash) << '"' << c.text << '"';
  }
}

// Contexts that contain h, the hash with the unfolded last byte.
constexpr bool uses_last_byte[WordContexts::context_count] = {
    true, false, true, false, true, false, false, true, true, true,
    true, false, true, false, true, true, true, true, true, false};

TEST_F(WordContextsTest, CaseOfAWordChangesOnlyTheContextsOfTheLastByte) {
  // The capital is more than eight bytes back, out of reach of the contexts
  // made of plain earlier bytes.
  const WordContexts::Contexts lower = feed("one wordsmith");
  restart();
  const WordContexts::Contexts capital = feed("one Wordsmith");
  restart();
  const WordContexts::Contexts upper = feed("ONE WORDSMITH");
  EXPECT_EQ(lower, capital);
  for (int i = 0; i < WordContexts::context_count; ++i) {
    if (i >= 10 && i <= 13) continue;  // plain earlier bytes, unfolded
    if (uses_last_byte[i])
      EXPECT_NE(upper[i], lower[i]) << "context " << i;
    else
      EXPECT_EQ(upper[i], lower[i]) << "context " << i;
  }
}

TEST_F(WordContextsTest, HowFarTheHashesReach) {
  // Pairs of words that differ only in one letter, counted from the end;
  // which of word_hash[0] (context 1), the 24-bit and the 20-bit letter
  // contexts (5 and 6) tell them apart.
  struct Case {
    std::string_view a, b;
    bool word_differs, letters24_differ, letters20_differ;
  };
  const Case cases[] = {
      {"xabcdefg", "yabcdefg", false, false, false},  // 8th letter from the end
      {"xbcdefg", "ybcdefg", true, false, false},     // 7th
      {"xcdefg", "ycdefg", true, true, false},        // 6th
      {"xdefg", "ydefg", true, true, true},           // 5th
  };
  for (const Case& c : cases) {
    restart();
    const WordContexts::Contexts a = feed(c.a);
    restart();
    const WordContexts::Contexts b = feed(c.b);
    EXPECT_EQ(a[1] != b[1], c.word_differs) << c.a;
    EXPECT_EQ(a[5] != b[5], c.letters24_differ) << c.a;
    EXPECT_EQ(a[6] != b[6], c.letters20_differ) << c.a;
  }
}

TEST_F(WordContextsTest, ColumnAndAboveBeforeTheFirstNewline) {
  // The line starts at -2 and the one before it at -3, so column is
  // byte_count + 2 and above is back(1) until the cap; from byte_count 253 on
  // above is the byte at position 252.
  for (uint32_t p = 1; p <= 400; ++p) {
    push_byte(static_cast<uint8_t>(11 + p % 240));
    model->take_byte();
    const uint32_t column = p + 2 < 255 ? p + 2 : 255;
    const uint32_t above = p < 253 ? stream->back(1) : stream->history.at(252);
    ASSERT_EQ(model->column, column) << "byte_count " << p;
    ASSERT_EQ(model->above, above) << "byte_count " << p;
  }
}

TEST_F(WordContextsTest, ColumnAndAboveAfterNewlines) {
  struct Case {
    std::string_view text;
    uint32_t column;
    char above;
  };
  const Case cases[] = {
      // After the first newline the previous line start is still -2, so
      // above reads position -1: the zero-filled end of the buffer.
      {"abc\n", 1, 0},
      {"abc\ndefg\n", 1, 'd'},
      {"abc\ndefg\nh", 2, 'e'},
      {"abc\ndefg\nhijk", 5, '\n'},
      {"abc\ndefg\nhijkl", 6, 'h'},
  };
  for (const Case& c : cases) {
    restart();
    const WordContexts::Contexts ctx = feed(c.text);
    const uint32_t b1 = static_cast<uint8_t>(c.text.back());
    const uint32_t above = static_cast<uint8_t>(c.above);
    EXPECT_EQ(ctx[16], (c.column << 16) | (b1 << 8) | above) << c.text;
    EXPECT_EQ(ctx[17], (b1 << 8) | above) << c.text;
    EXPECT_EQ(ctx[18], (c.column << 8) | b1) << c.text;
    EXPECT_EQ(ctx[19], c.column) << c.text;
  }
}

TEST_F(WordContextsTest, LongLinesHoldTheColumnAt255) {
  std::string text = "\n";
  for (int line = 0; line < 2; ++line) {
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + (i + line) % 26);
    text += '\n';
  }
  feed(text.substr(0, 1 + 301));  // the first long line and its newline
  const uint32_t first_line = 1;  // position of its first byte
  for (int i = 0; i < 300; ++i) {
    feed(text.substr(1 + 301 + i, 1));
    const uint32_t column = std::min<uint32_t>(i + 2, 255);
    ASSERT_EQ(model->column, column) << i;
    ASSERT_EQ(model->above, stream->history.at(first_line + column - 1)) << i;
  }
}

}  // namespace
}  // namespace kelzo
