/*
 * Checks that a new file lives under a temporary name until commit() or replace() gives it the
 * name asked for. The tests write through the stream or the descriptor, finish or drop the file,
 * and then look at the directory from outside: its entry count, the bytes under the final name,
 * and errno after a failure. The last test checks which names count as temporaries.
 */
#include "platform/new_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "e2e/run_util.h"
#include "platform/extraction_target.h"

namespace kelzo {
namespace {

using kelzo_test::read_file;
using kelzo_test::ScratchDir;
using kelzo_test::write_file;

int entries(const ScratchDir& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : kelzo_test::fs::directory_iterator(dir.path())) ++n;
  return n;
}

TEST(NewFile, AppearsOnlyWhenCommittedAndNeverReplaces) {
  ScratchDir dir;
  const std::string name = (dir / "out.kz").string();
  {
    NewFile f = NewFile::create(name);
    ASSERT_TRUE(f.is_open());
    File stream = f.stream();
    stream.write_string("data");
    EXPECT_FALSE(kelzo_test::fs::exists(name));  // only the temporary so far
    EXPECT_EQ(entries(dir), 1);
    stream.close();
    struct stat st{};
    // Must run before commit(), while the temporary name still exists; device and inode show that
    // the name leads to the open file.
    ASSERT_EQ(::stat(f.temporary_name().c_str(), &st), 0);
    EXPECT_EQ(FileIdentity({st.st_dev, st.st_ino}), f.identity());
    EXPECT_TRUE(f.commit());
  }
  EXPECT_EQ(read_file(name), "data");
  EXPECT_EQ(entries(dir), 1);

  // Something under the name already: commit fails, both stay as they were.
  NewFile second = NewFile::create(name);
  File stream = second.stream();
  stream.write_string("other");
  stream.close();
  EXPECT_FALSE(second.commit());
  // Read errno before the file checks below, since their system calls may overwrite it.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(name), "data");
  // second is still in scope, so a count of 1 means the failed commit itself removed the
  // temporary, not the destructor.
  EXPECT_EQ(entries(dir), 1);
}

TEST(NewFile, DroppedOrDiscardedLeavesNothing) {
  ScratchDir dir;
  {
    NewFile f = NewFile::create((dir / "a").string());
    ASSERT_TRUE(f.is_open());
  }
  NewFile g = NewFile::create((dir / "b").string());
  g.discard();
  EXPECT_EQ(entries(dir), 0);
}

// replace() moves over what is there, a symbolic link included, without
// writing through it.
TEST(NewFile, ReplaceTakesTheNameOfALink) {
  ScratchDir dir;
  write_file(dir / "victim", "keep");
  kelzo_test::fs::create_symlink("victim", dir / "dict");
  NewFile f = NewFile::create((dir / "dict").string());
  ASSERT_TRUE(f.is_open());
  // Written straight to the descriptor, so no stream buffer has to be flushed before replace().
  ASSERT_EQ(::write(f.descriptor(), "new", 3), 3);
  EXPECT_TRUE(f.replace());
  EXPECT_FALSE(kelzo_test::fs::is_symlink(dir / "dict"));
  EXPECT_EQ(read_file(dir / "dict"), "new");
  EXPECT_EQ(read_file(dir / "victim"), "keep");
}

TEST(NewFile, NoDirectoryNoTemporary) {
  NewFile f = NewFile::create("/nonexistent-dir-for-kelzo/x.kz");
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(errno, ENOENT);
}

// The temporaries a killed run leaves are known by their names, and only
// they: a walked directory never stores one.
TEST(NewFile, TemporariesAreKnownByTheirNames) {
  ScratchDir dir;
  NewFile archive = NewFile::create((dir / "a.kz").string());
  ASSERT_TRUE(archive.is_open());
  ExtractionRoot root(dir.path().string());
  ExtractionTarget extracted = root.place("x.tar");
  ASSERT_EQ(extracted.placement, Placement::extract);
  const std::string archive_temporary = archive.temporary_name();
  // temporary_name() carries the directory here, and is_temporary_name() takes a bare name, hence
  // the cut after the last slash.
  EXPECT_TRUE(is_temporary_name(archive_temporary.substr(archive_temporary.rfind('/') + 1)))
      << archive_temporary;
  EXPECT_TRUE(is_temporary_name(extracted.pending.temporary_name()))
      << extracted.pending.temporary_name();
  // Near misses: 5 or 7 characters after a named prefix, 7 or 9 after a bare one, a wrong
  // character, a wrong separator.
  for (const char* other : {"a.kz.kelzo-AbC12", "a.kz.kelzo-AbC1234", "a.kz.kelzo-AbC12!",
                            "a.kz-kelzo-AbC123", ".kelzo-abcdefg", ".kelzo-abcdefghi",
                            "x.kelzo-abcdefgh", "kelzo-abcdefgh", ".kelzo-", "notes.txt"})
    EXPECT_FALSE(is_temporary_name(other)) << other;
}

}  // namespace
}  // namespace kelzo
