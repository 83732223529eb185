// Levels 5, 7 and 8, which no reference archive covers: one round trip each
// through the program on a small input (the tables are sized by the level,
// about 0.2, 0.9 and 1.8 GB, whatever the input).
#include <gtest/gtest.h>

#include <string>

#include "run_util.h"

using namespace kelzo_test;

namespace {

// Text and binary in one archive, so the text transform, the x86 transform
// and plain storage all run at the level.
void round_trip(int level) {
  ScratchDir src, dst;
  std::string text;
  for (int i = 0; i < 120; ++i)
    text += "Line " + std::to_string(i * 37 % 101) + " of the notes, which the word model sees again.\n";
  std::string binary = "MZ";
  for (int i = 0; i < 6000; ++i) binary += static_cast<char>(i % 5 == 0 ? 0xE8 : (i * 13) & 0x3F);
  write_file(src / "notes.txt", text);
  write_file(src / "prog.exe", binary);
  write_file(src / "raw.tar", text.substr(0, 2000) + binary.substr(0, 2000));
  const std::string digit = std::to_string(level);
  RunResult r = run_kelzo(src.path(), "-" + digit + " a.kz notes.txt prog.exe raw.tar");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" (text) "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (x86) "), std::string::npos) << r.out;
  const std::string archive = read_file(src / "a.kz");
  EXPECT_EQ(archive.substr(0, 10), "kelzo -" + digit + "\r\n");

  fs::copy_file(src / "a.kz", dst / "a.kz");
  r = run_kelzo(dst.path(), "a.kz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dst / "notes.txt"), text);
  EXPECT_EQ(read_file(dst / "prog.exe"), binary);
  EXPECT_EQ(read_file(dst / "raw.tar"), text.substr(0, 2000) + binary.substr(0, 2000));

  // Comparing against what was just extracted finds every file identical.
  r = run_kelzo(dst.path(), "a.kz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("notes.txt: identical  \n"), std::string::npos) << r.out;
}

}  // namespace

TEST(LevelRoundTrip, Level5) { round_trip(5); }
TEST(LevelRoundTrip, Level7) { round_trip(7); }
TEST(LevelRoundTrip, Level8) { round_trip(8); }
