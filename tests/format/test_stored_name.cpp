/*
 * Checks how a given path becomes the name stored in an archive, and which names are refused. The
 * first test compares the stored name, the removed prefix and the problem reported; the second
 * tries header lines on both sides of the length limit.
 */
#include "format/stored_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kelzo {
namespace {

TEST(StoredName, LeadingPartsRemovedAndBadNamesRefused) {
  struct Case {
    std::string given, stored, removed;
    NameProblem problem;
  } cases[] = {
      {"a/b.txt", "a/b.txt", "", NameProblem::none},
      {"/abs/x", "abs/x", "/", NameProblem::none},
      {"//abs", "abs", "//", NameProblem::none},
      {"../x", "x", "../", NameProblem::none},
      {"../../x/y", "x/y", "../../", NameProblem::none},
      {"/../x", "x", "/../", NameProblem::none},
      {"..x", "..x", "", NameProblem::none},         // a name that only begins with dots
      {"x/..y/z", "x/..y/z", "", NameProblem::none},
      {"./x", "./x", "", NameProblem::none},
      {"a/../b", "a/../b", "", NameProblem::parent_component},
      {"a/..", "a/..", "", NameProblem::parent_component},
      {"../a/../b", "a/../b", "../", NameProblem::parent_component},
      {"/", "", "/", NameProblem::empty},
      {"..", "", "..", NameProblem::empty},
      {"../", "", "../", NameProblem::empty},
      {"", "", "", NameProblem::empty},
      {"two\nlines", "two\nlines", "", NameProblem::line_break},
      {"cr\r", "cr\r", "", NameProblem::line_break},
      {std::string("end\x1A", 4), std::string("end\x1A", 4), "", NameProblem::line_break},
      {std::string("nul\0x", 5), std::string("nul\0x", 5), "", NameProblem::nul_byte},
  };
  for (const Case& c : cases) {
    // The prefix goes first and the rest is judged afterwards: ../a/../b loses its leading ../ and
    // is still refused for the inner one. A refused name is filled in too, and in each row the
    // removed prefix followed by the stored name gives the input back.
    const StoredName s = stored_name_for(c.given);
    EXPECT_EQ(s.problem, c.problem) << c.given;
    EXPECT_EQ(s.name, c.stored) << c.given;
    EXPECT_EQ(s.removed_prefix, c.removed) << c.given;
  }
}

// A reader keeps 511 characters of a line: the size, the TAB and the name.
TEST(StoredName, HeaderLineLimit) {
  EXPECT_TRUE(fits_header_line(5, std::string(509, 'n')));   // "5\t" + 509 = 511
  EXPECT_FALSE(fits_header_line(5, std::string(510, 'n')));
  // Ten digits, the TAB and 501 characters make 512, one too many; with 500 the line is exactly
  // 511.
  EXPECT_FALSE(fits_header_line(1000000000, std::string(501, 'n')));
  EXPECT_TRUE(fits_header_line(1000000000, std::string(500, 'n')));
}

}  // namespace
}  // namespace kelzo
