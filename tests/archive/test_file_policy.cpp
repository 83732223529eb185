// File policy: how names the archive controls are printed. (Which stored
// names extraction refuses is tested with the extraction targets, in
// tests/platform.)
#include "archive/file_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace kelzo {
namespace {

TEST(PrintableName, TerminalControlsBecomeQuestionMarks) {
  EXPECT_EQ(printable_name("plain name.txt"), "plain name.txt");
  EXPECT_EQ(printable_name(std::string("a\x1b[31mb\x7f\tc\r\n", 12)), "a?[31mb??c??");
  EXPECT_EQ(printable_name(std::string("x\0y", 3)), "x?y");
  EXPECT_EQ(printable_name("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 letters are kept
}

}  // namespace
}  // namespace kelzo
