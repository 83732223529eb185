// Which stored names an extraction with -x selects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/selection.h"

using kelzo::Selection;

TEST(Selection, NamesSelectThemselvesAndWhatIsBelowThem) {
  Selection s({"docs/", "src/main.cpp", "missing", "doc"});
  struct Case {
    const char* stored;
    bool selected;
  } cases[] = {
      {"docs/a.txt", true},      {"docs/deep/b.txt", true}, {"docs", true},
      {"docsx/a.txt", false},    {"src/main.cpp", true},    {"src/main.cpp.orig", false},
      {"src/other.cpp", false},  {"documents/c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(s.selects(c.stored), c.selected) << c.stored;
  // "doc" is a prefix of "docs/..." and "documents/..." but not a directory of theirs.
  EXPECT_EQ(s.unmatched(), (std::vector<std::string>{"missing", "doc"}));
}

TEST(Selection, NoNamesSelectEverything) {
  Selection all;
  EXPECT_TRUE(all.selects("anything"));
  EXPECT_TRUE(Selection(std::vector<std::string>{}).selects("x"));
  EXPECT_TRUE(all.unmatched().empty());
}

// A name with a wildcard is also a pattern on the whole stored name ("*"
// crosses "/", as in tar), selecting what lies below a match as well; a
// literal name still selects itself even when it holds a wildcard character.
TEST(Selection, WildcardsAndExcludes) {
  struct Case {
    std::vector<std::string> names, excludes;
    const char* stored;
    bool selected;
  } cases[] = {
      {{"tree/*.txt"}, {}, "tree/a.txt", true},
      {{"tree/*.txt"}, {}, "tree/sub/b.txt", true},
      {{"tree/*.txt"}, {}, "tree/a.bin", false},
      {{"tree/*.txt"}, {}, "other/a.txt", false},
      {{"t?ee"}, {}, "tree/a.bin", true},
      {{"[ab].c"}, {}, "b.c", true},
      {{"[ab].c"}, {}, "[ab].c", true},
      {{"x*"}, {}, "ax", false},
      // An exclude matches the whole name, or its end after a "/", and what is below a match.
      {{}, {"*.o"}, "src/a.o", false},
      {{}, {"build"}, "src/build/a.c", false},
      {{}, {"build"}, "rebuild/a.c", true},
      {{}, {"src/*.c"}, "lib/src/a.c", false},
      {{}, {"a.c"}, "a.cc", true},
      {{"src"}, {"*.o"}, "src/a.c", true},
      {{"src"}, {"*.o"}, "src/a.o", false},
  };
  for (const Case& c : cases) {
    Selection s(c.names, c.excludes);
    EXPECT_EQ(s.selects(c.stored), c.selected) << c.stored;
  }
  // A pattern that matched only excluded files was still found.
  Selection s({"*.o", "*.zip"}, {"*.o"});
  EXPECT_FALSE(s.selects("a.o"));
  EXPECT_EQ(s.unmatched(), std::vector<std::string>{"*.zip"});
}
