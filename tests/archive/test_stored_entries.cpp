// What -l lists of an archive and what Reader::entries gives come from one
// place: a tree cut into segments lists as the same tree in one segment
// (directories, links, hard links, owners), every kind of tree entry has its
// row, --exclude leaves out what extraction leaves out, and the total counts
// the rows listed.
#include "archive/stored_entries.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "e2e/run_util.h"
#include "format/segments.h"
#include "format/trailer.h"
#include "platform/file.h"

namespace kelzo {
namespace {

using kelzo_test::read_file;
using kelzo_test::RunResult;
using kelzo_test::sample;
using kelzo_test::ScratchDir;
using kelzo_test::write_file;
namespace fs = std::filesystem;

RunResult kelzo(const ScratchDir& dir, const std::string& args) {
  return kelzo_test::run_kelzo(dir.path(), args, nullptr, "TZ=UTC " + kelzo_test::hang_guard);
}

// The listing without its total line.
std::string rows_of(const std::string& listing) {
  const std::size_t end = listing.rfind('\n', listing.size() - 2);
  return end == std::string::npos ? std::string() : listing.substr(0, end + 1);
}
std::string total_of(const std::string& listing) { return listing.substr(rows_of(listing).size()); }

// t: three files (two large enough to need segments of their own at 16K),
// an empty directory, a symbolic link and a hard link.
void make_tree(const ScratchDir& dir) {
  write_file(dir / "t/a.txt", "alpha\n");
  write_file(dir / "t/big.txt", sample(1, 40000));
  write_file(dir / "t/sub/more.txt", sample(2, 30000));
  fs::create_directories(dir / "t/empty");
  fs::create_symlink("a.txt", dir / "t/link");
  fs::create_hard_link(dir / "t/a.txt", dir / "t/hard");
}

// Adds to the trailer at the end of the archive a FIFO, two devices and a
// copy of t/a.txt, owned by 7/8.
void add_special_entries(const fs::path& archive) {
  std::string bytes = read_file(archive);
  File file = File::open_read(archive.string());
  ASSERT_TRUE(file.is_open());
  FoundTrailer found = find_trailer(file, static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(found.state, TrailerState::intact);
  Trailer& t = found.trailer;
  ASSERT_FALSE(t.owners.empty());
  t.tree.push_back({TreeEntryType::fifo, 0644, 1600000000, 0, "t/fifo", ""});
  t.tree.push_back({TreeEntryType::character_device, 0666, 1600000000, 0, "t/null", "", makedev(1, 3)});
  t.tree.push_back({TreeEntryType::block_device, 0660, 1600000000, 0, "t/sda", "", makedev(8, 0)});
  t.tree.push_back({TreeEntryType::copy, 0600, 1600000000, 0, "t/same.txt", "t/a.txt"});
  for (int i = 0; i < 4; ++i) t.owners.push_back({7, 8, "", ""});
  write_file(archive, bytes.substr(0, static_cast<std::size_t>(found.offset)) + encode_trailer(t));
}

TEST(StoredEntries, SegmentsListTheTreeOneSegmentLists) {
  ScratchDir dir;
  make_tree(dir);
  ASSERT_EQ(kelzo(dir, "-1 one.kz t").status, 0);
  ASSERT_EQ(kelzo(dir, "-j 2 --segment-size=16K -1 many.kz t").status, 0);
  const RunResult one = kelzo(dir, "-l one.kz");
  const RunResult many = kelzo(dir, "-l many.kz");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_NE(one.out.find("  Owner  "), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("  t/empty/\n"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("  t/link -> a.txt\n"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("  hrw-r--r--  "), std::string::npos) << one.out;
  EXPECT_EQ(rows_of(many.out), rows_of(one.out));
  const std::string files = "     70006  3 files, 3 directories, 2 links, level 1, ";
  EXPECT_EQ(total_of(one.out).rfind(files, 0), 0u) << one.out;
  EXPECT_EQ(total_of(many.out).rfind(files, 0), 0u) << many.out;
  EXPECT_NE(total_of(many.out).find(" bytes in the archive, 4 segments\n"), std::string::npos) << many.out;

  // --exclude leaves out a directory and all below it, as extraction does.
  for (const char* archive : {"one.kz", "many.kz"}) {
    SCOPED_TRACE(archive);
    const RunResult l = kelzo(dir, std::string("-l --exclude=sub --exclude=link ") + archive);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out.find("sub"), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find("t/link"), std::string::npos) << l.out;
    EXPECT_EQ(total_of(l.out).rfind("     40006  2 files, 2 directories, 1 link, level 1, ", 0), 0u) << l.out;
  }

  // The library gives the same entries, in the same order.
  File archive = File::open_read((dir / "many.kz").string());
  ASSERT_TRUE(archive.is_open());
  archive.seek_end();
  const std::vector<SegmentExtent> extents = find_segments(archive, archive.tell());
  ASSERT_EQ(extents.size(), 4u);  // t/big.txt in two pieces
  std::vector<SegmentContents> contents;
  for (const SegmentExtent& e : extents) {
    File view = archive.range(e.start, e.length);
    contents.push_back(read_segment_contents(view, e));
  }
  std::string names;
  for (const StoredEntry& e : stored_entries(extents, contents, {})) names += e.name + " ";
  EXPECT_EQ(names, "t/a.txt t/big.txt t/sub/more.txt t t/empty t/hard t/link t/sub ");
}

TEST(StoredEntries, EveryKindOfEntryHasItsRow) {
  ScratchDir dir;
  make_tree(dir);
  ASSERT_EQ(kelzo(dir, "-1 one.kz t").status, 0);
  ASSERT_EQ(kelzo(dir, "-j 2 --segment-size=16K -1 many.kz t").status, 0);
  for (const char* name : {"one.kz", "many.kz"}) {
    SCOPED_TRACE(name);
    add_special_entries(dir / name);
    const RunResult l = kelzo(dir, std::string("-l ") + name);
    ASSERT_EQ(l.status, 0) << l.err;
    // A device shows its numbers where a file shows its size; a copy is a
    // file of the size of the one it repeats, counted with the files.
    EXPECT_NE(l.out.find("\n            2020-09-13 12:26  prw-r--r--  7/8                t/fifo\n"),
              std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\n      1, 3  2020-09-13 12:26  crw-rw-rw-  7/8                t/null\n"),
              std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\n      8, 0  2020-09-13 12:26  brw-rw----  7/8                t/sda\n"),
              std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\n         6  2020-09-13 12:26  -rw-------  7/8                t/same.txt\n"),
              std::string::npos) << l.out;
    EXPECT_EQ(total_of(l.out).rfind("     70012  4 files, 3 directories, 2 links, 1 FIFO, 2 devices, level 1, ", 0),
              0u) << l.out;
  }
}

TEST(StoredEntries, TheTotalCountsTheFilesListedAfterAppends) {
  ScratchDir dir;
  write_file(dir / "one.txt", "one\n");
  write_file(dir / "two.txt", "two22\n");
  ASSERT_EQ(kelzo(dir, "-1 a.kz one.txt two.txt").status, 0);
  ASSERT_EQ(kelzo(dir, "--append a.kz one.txt two.txt").status, 0);
  ASSERT_EQ(kelzo(dir, "--append a.kz one.txt").status, 0);
  const RunResult l = kelzo(dir, "-l a.kz");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("  two.txt  (2 copies)\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("  one.txt  (3 copies)\n"), std::string::npos) << l.out;
  EXPECT_EQ(total_of(l.out).rfind("        10  2 files, level 1, ", 0), 0u) << l.out;
  const RunResult excluded = kelzo(dir, "-l --exclude=two.txt a.kz");
  EXPECT_EQ(total_of(excluded.out).rfind("         4  1 file, level 1, ", 0), 0u) << excluded.out;
}

}  // namespace
}  // namespace kelzo
