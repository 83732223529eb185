#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelzo {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelzo-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

std::string read_rest(File& f) {
  std::string s;
  for (int c = f.get(); c >= 0; c = f.get()) s += static_cast<char>(c);
  return s;
}

TEST_F(FileTest, AStreamShortenedEndsWhereItIsToldAndKeepsItsPosition) {
  const fs::path p = dir_ / "f";
  std::ofstream(p, std::ios::binary) << "0123456789TRAILER";
  File f = File::open_read(p.string());
  ASSERT_TRUE(f.is_open());
  EXPECT_EQ(f.get(), '0');
  EXPECT_EQ(f.get(), '1');
  EXPECT_EQ(f.get(), '2');
  ASSERT_TRUE(f.end_reads_at(10));
  EXPECT_EQ(f.tell(), 3);
  EXPECT_EQ(read_rest(f), "3456789");
  EXPECT_EQ(f.get(), -1);  // and it stays at its end
  f.seek(8);
  EXPECT_EQ(read_rest(f), "89");
  f.seek_end();
  EXPECT_EQ(f.tell(), 10);
  f.seek(12);
  EXPECT_EQ(f.get(), -1);
  f.rewind();
  char buffer[32];
  EXPECT_EQ(f.read(buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

}  // namespace
}  // namespace kelzo
