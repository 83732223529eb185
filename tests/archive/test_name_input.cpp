// The names of a new archive read from standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/name_input.h"

namespace {

// Feeds the text one byte at a time and then EOF for every further call. The cast to unsigned char
// keeps a byte such as 0xFF from being taken for EOF, which is negative.
kelzo::NameInput read_from(const std::string& text, bool nul_separated) {
  std::size_t i = 0;
  return kelzo::read_names(
      [&] { return i < text.size() ? static_cast<unsigned char>(text[i++]) : EOF; }, nul_separated);
}

}  // namespace

TEST(NameInput, LinesAndNulSeparatedNames) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    // Inputs with a NUL inside are built with an explicit length, as a plain literal would end at
    // the first one: "a\nb\0c\n" is 6 bytes.
    std::string input;
    bool nul_separated;
    Names names;
    bool nul_in_lines;
  } cases[] = {
      {"the last line counts without a line end", "a\nb", false, {"a", "b"}, false},
      {"CR LF, and a blank line ends the list", "a\r\nb\n\nc\n", false, {"a", "b"}, false},
      {"0x1A ends the list, after the name before it", "a\nb\x1A" "c\n", false, {"a", "b"}, false},
      {"nothing", "", false, {}, false},
      {"a NUL among lines takes nothing", std::string("a\nb\0c\n", 6), false, {}, true},
      {"NUL-separated: bytes kept, empty names passed over",
       std::string("a b\0line\nfeed\r\0\0last", 20), true, {"a b", "line\nfeed\r", "last"}, false},
      {"NUL-separated: a blank line is a name's bytes", std::string("\n\0x\0", 4), true, {"\n", "x"},
       false},
  };
  for (const Case& c : cases) {
    const kelzo::NameInput input = read_from(c.input, c.nul_separated);
    EXPECT_EQ(input.names, c.names) << c.what;
    // The flag is set only by a NUL in line mode, and then even the complete name "a" before it is
    // not returned.
    EXPECT_EQ(input.nul_in_lines, c.nul_in_lines) << c.what;
  }
}
