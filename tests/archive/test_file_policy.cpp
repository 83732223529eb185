// File policy: which stored names extraction refuses, and how names the
// archive controls are printed.
#include "archive/file_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace kelzo {
namespace {

TEST(UnsafeName, AbsoluteNamesAndDotDotComponentsAreRefused) {
  struct Case {
    std::string name;
    bool unsafe;
  } cases[] = {
      {"/etc/passwd", true},  {"..", true},          {"../up", true},
      {"a/../../b", true},    {"a/..", true},        {"a/b/..", true},
      {"plain.txt", false},   {"dir/file", false},   {"..hidden", false},
      {"a/..b/c", false},     {"b../c", false},      {"./a", false},
      {"", false},            {"a//b", false},       {"...", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_unsafe_name(c.name), c.unsafe) << '"' << c.name << '"';
}

TEST(PrintableName, TerminalControlsBecomeQuestionMarks) {
  EXPECT_EQ(printable_name("plain name.txt"), "plain name.txt");
  EXPECT_EQ(printable_name(std::string("a\x1b[31mb\x7f\tc\r\n", 12)), "a?[31mb??c??");
  EXPECT_EQ(printable_name(std::string("x\0y", 3)), "x?y");
  EXPECT_EQ(printable_name("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 letters are kept
}

}  // namespace
}  // namespace kelzo
