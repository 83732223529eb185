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
