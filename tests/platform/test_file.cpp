#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A range sees only its bytes, at positions from its start; a range of a
// range, and a range shortened again, keep counting from their own start.
TEST_F(FileTest, ARangeSeesOnlyItsBytesFromItsOwnStart) {
  const fs::path p = dir_ / "f";
  std::ofstream(p, std::ios::binary) << "headSEGMENT-ONE|tail";
  File f = File::open_read(p.string());
  ASSERT_TRUE(f.is_open());
  File segment = f.range(4, 11);
  ASSERT_TRUE(segment.is_open());
  EXPECT_EQ(read_rest(segment), "SEGMENT-ONE");
  segment.seek_end();
  EXPECT_EQ(segment.tell(), 11);
  segment.seek(8);
  EXPECT_EQ(read_rest(segment), "ONE");
  File inner = segment.range(8, -1);
  EXPECT_EQ(read_rest(inner), "ONE");
  segment.rewind();
  EXPECT_EQ(segment.get(), 'S');
  ASSERT_TRUE(segment.end_reads_at(7));
  EXPECT_EQ(segment.tell(), 1);
  EXPECT_EQ(read_rest(segment), "EGMENT");
  // Reading the original is untouched by its ranges.
  EXPECT_EQ(read_rest(f), "headSEGMENT-ONE|tail");
}

// A writable range without a length writes at its offset and grows the file;
// its end is the file's end.
TEST_F(FileTest, AWritableRangeWritesInPlaceAndGrowsTheFile) {
  const fs::path p = dir_ / "f";
  std::ofstream(p, std::ios::binary) << "first|";
  File f = File::open_update(p.string());
  ASSERT_TRUE(f.is_open());
  {
    File second = f.range(6, -1, true);
    ASSERT_TRUE(second.is_open());
    second.write_string("second");
    second.rewind();
    EXPECT_EQ(second.get(), 's');
    second.seek_end();
    EXPECT_EQ(second.tell(), 6);
    second.seek(1);
    second.put('E');
    second.close();
  }
  std::ifstream in(p, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first|sEcond");
}

TEST_F(FileTest, AVersionChangesWithEveryWriteAndAFileInMemoryHasNone) {
  const fs::path p = dir_ / "v";
  std::ofstream(p, std::ios::binary) << "same size";
  FileVersion before, again, after;
  {
    File f = File::open_read(p.string());
    ASSERT_TRUE(f.version(before));
  }
  {
    File f = File::open_read(p.string());
    ASSERT_TRUE(f.version(again));
  }
  EXPECT_EQ(before, again);
  EXPECT_EQ(before.size, 9);
  // Rewritten in place at the same size, with the modification time put back:
  // the change time still tells.
  const fs::file_time_type written = fs::last_write_time(p);
  std::ofstream(p, std::ios::binary) << "SAME SIZE";
  fs::last_write_time(p, written);
  {
    File f = File::open_read(p.string());
    ASSERT_TRUE(f.version(after));
  }
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.modified_ns, before.modified_ns);
  if (after.changed_s == before.changed_s && after.changed_ns == before.changed_ns)
    GTEST_SKIP() << "the file system's clock did not tick between the writes";
  EXPECT_FALSE(after == before);

  static const char bytes[] = "in memory";
  File m = File::open_memory(bytes, 9, "label");
  ASSERT_TRUE(m.is_open());
  FileVersion none;
  EXPECT_FALSE(m.version(none));
  m.seek_end();
  EXPECT_EQ(m.tell(), 9);
  m.rewind();
  EXPECT_EQ(read_rest(m), "in memory");
}

}  // namespace
}  // namespace kelzo
