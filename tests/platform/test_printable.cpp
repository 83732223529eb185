/*
 * Checks that printable() puts '?' in place of each control byte and leaves other bytes alone,
 * even those that are not valid UTF-8. A table gives exact results for chosen inputs, and a sweep
 * over all two-byte prefixes checks the rule itself.
 */
#include "platform/printable.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelzo {
namespace {

using namespace std::string_view_literals;

struct Case {
  const char* what;
  std::string_view in;
  std::string_view out;
};

// Literals are split after some hex escapes because an escape swallows every hex digit that
// follows. The sv suffix keeps the text behind an embedded NUL. In the overlong case E0 82 is no
// valid start, so E0 stays while 82 and 9B are masked one by one.
const Case cases[] = {
    {"plain ASCII", "dir/file name.txt", "dir/file name.txt"},
    {"empty", "", ""},
    {"C0 controls and DEL", "a\x01\tb\nc\x1b[2Jd\x7f", "a??b?c?[2Jd?"},
    {"NUL inside", "abc\0def"sv, "abc?def"},
    {"raw C1 bytes", "a\x80 \x9b" "31m \x9d" "0;t\x07", "a? ?31m ?0;t?"},
    {"C1 in UTF-8 form", "\xc2\x80x\xc2\x9b" "2J\xc2\x9f", "?x?2J?"},
    {"no-break space and Latin-1 letters in UTF-8", "\xc2\xa0\xc3\xa9\xc3\x9b", "\xc2\xa0\xc3\xa9\xc3\x9b"},
    {"three- and four-byte UTF-8", "\xe2\x82\xac \xe2\x80\x9b \xf0\x9f\x98\x80",
     "\xe2\x82\xac \xe2\x80\x9b \xf0\x9f\x98\x80"},
    {"Latin-1 bytes outside UTF-8", "caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff"},
    {"lone continuation bytes", "\xa9\x9b\xbf", "\xa9?\xbf"},
    {"overlong forms of ESC and CSI", "\xc0\x9b\xc1\x9b\xe0\x82\x9b", "\xc0?\xc1?\xe0??"},
    {"truncated sequences", "\xe2\x82" "A\xf0\x9f\x98", "\xe2?A\xf0??"},
    {"surrogate and past U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80", "\xed\xa0?\xf4???"},
    {"lead byte before a control", "\xc3\x1b", "\xc3?"},
};

TEST(Printable, MasksEveryControlAndKeepsPrintableText) {
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.in), std::string(c.out)) << c.what;
  }
}

// Whatever the input, no byte that starts a control sequence survives.
TEST(Printable, NoControlByteSurvivesAnyTwoByteInput) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      char in[3] = {static_cast<char>(a), static_cast<char>(b), 'x'};
      std::string out = printable(std::string_view(in, 3));
      for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(out[i]);
        ASSERT_FALSE(u < 0x20 || u == 0x7F) << a << " " << b;
        if (u >= 0x80 && u <= 0x9F) {
          // Only as a continuation byte of a well-formed sequence.
          ASSERT_GT(i, 0u) << a << " " << b;
          // With 'x' as third byte, only a two-byte sequence can be complete. Lead C2 is ruled out
          // because C2 80 to C2 9F encode the C1 controls themselves.
          ASSERT_GE(static_cast<unsigned char>(out[i - 1]), 0xC3) << a << " " << b;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelzo
