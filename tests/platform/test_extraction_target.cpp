/*
 * Checks how names stored in an archive become files, directories and special files below an
 * extraction root, and that none of them reaches outside it. Placing a name yields a target whose
 * placement decides what follows: a pending file to write and then commit or discard, an existing
 * file to compare with, or a refusal. Directories, FIFOs and devices are instead made by name on
 * the root and get their attributes in a second call. The tests look at the disk after each step,
 * since what a refusal or a failed commit leaves behind matters as much as its result.
 */
#include "platform/extraction_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "e2e/run_util.h"

namespace kelzo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using namespace std::string_literals;
using kelzo_test::read_file;
using kelzo_test::tree;
using kelzo_test::write_file;

// A scratch directory holding "work" (the extraction root) and "outside", a
// sibling that nothing may ever be written to. The umask is fixed at 022.
class ExtractionTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The umask belongs to the whole process, so the old one is kept for TearDown; expected modes
    // such as 0644 and 0755 hold only under 022.
    old_umask_ = ::umask(022);
    std::string pattern = (fs::temp_directory_path() / "kelzo-place-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    work_ = base_ / "work";
    outside_ = base_ / "outside";
    fs::create_directories(work_);
    fs::create_directories(outside_);
    write_file(outside_ / "secret", "secret bytes");
    ::alarm(20);  // a FIFO opened by mistake would block forever
  }
  void TearDown() override {
    ::alarm(0);
    // With an error code a failed removal does not throw, so the umask is still put back for the
    // tests that follow.
    std::error_code ec;
    fs::remove_all(base_, ec);
    ::umask(old_umask_);
  }
  void expect_outside_untouched() { EXPECT_EQ(tree(outside_), std::set<std::string>{"secret"}); }

  mode_t old_umask_ = 0;
  fs::path base_, work_, outside_;
};

TEST(StoredName, RefusesNamesThatCannotBeAFileInsideTheRoot) {
  // Whole components count, not characters: "..x" and "..." are ordinary names while ".." is
  // refused wherever it stands. Empty and "." components are let through in the middle, but the
  // last one must be a real name. Where two refusals fit, the table fixes which wins: "/" is
  // absolute and "a/.." is a parent component. The sv suffix keeps the bytes after the NUL, which
  // a plain literal would lose.
  const struct {
    std::string_view name;
    NameRefusal refusal;
  } cases[] = {
      {"a.txt", NameRefusal::none},
      {"d/e/f", NameRefusal::none},
      {"./x", NameRefusal::none},
      {"a//b/./c", NameRefusal::none},
      {"..x/y..", NameRefusal::none},
      {"a/..b/c", NameRefusal::none},
      {"...", NameRefusal::none},
      {"", NameRefusal::empty},
      {"abc\0def"sv, NameRefusal::nul_byte},
      {"/etc/passwd", NameRefusal::absolute},
      {"/", NameRefusal::absolute},
      {"..", NameRefusal::parent_component},
      {"../x", NameRefusal::parent_component},
      {"a/../b", NameRefusal::parent_component},
      {"a/..", NameRefusal::parent_component},
      {"a/b/../c", NameRefusal::parent_component},
      {"c/", NameRefusal::not_a_file_name},
      {"x5/.", NameRefusal::not_a_file_name},
      {".", NameRefusal::not_a_file_name},
      {"./", NameRefusal::not_a_file_name},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_stored_name(c.name), c.refusal) << "\"" << std::string(c.name) << "\"";
}

TEST_F(ExtractionTargetTest, RefusedNamesLeaveNothingBehind) {
  ExtractionRoot root(work_.string());
  ASSERT_TRUE(root.is_open());
  for (std::string name : {"c/"s, "x5/."s, "d/e/"s, "/abs/x"s, "a/../../x"s, "abc\0def"s, "dir\0/x"s, ""s}) {
    ExtractionTarget t = root.place(name);
    EXPECT_EQ(t.placement, Placement::refused_name) << name;
    EXPECT_FALSE(t.pending.is_open());
  }
  // "d/e/" is refused for its end only, so an empty tree shows that the whole name is checked
  // before any parent directory is made.
  EXPECT_TRUE(tree(work_).empty());
  expect_outside_untouched();
}

TEST_F(ExtractionTargetTest, NewFileAppearsOnlyWhenCommitted) {
  ExtractionRoot root(work_.string());
  ExtractionTarget t = root.place("a/b/c.txt");
  ASSERT_EQ(t.placement, Placement::extract);
  t.pending.output().write_string("hello");
  // Placing the name has already made a and a/b and opened a temporary file beside the final name.
  // It stays private to the owner at 0600 until the commit gives it its lasting mode.
  const fs::path temporary = work_ / "a" / "b" / t.pending.temporary_name();
  struct stat st;
  ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(work_ / "a/b/c.txt"));
  ASSERT_TRUE(t.pending.commit());
  EXPECT_EQ(read_file(work_ / "a/b/c.txt"), "hello");
  ASSERT_EQ(::stat((work_ / "a/b/c.txt").c_str(), &st), 0);
  // With no attributes given, the mode is the usual 0666 less the umask: 0666 & ~022 = 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(tree(work_), (std::set<std::string>{"a", "a/b", "a/b/c.txt"}));
}

// Each directory made for a file keeps a descriptor of its parent until the
// file is committed or discarded; neither may leave one open, or a large
// archive of nested names runs out of descriptors.
TEST_F(ExtractionTargetTest, CommitAndDiscardCloseEveryDescriptorTheyHeld) {
  auto open_descriptors = [] {
    // The iterator's own descriptor is listed too, but in both counts, so it cancels out.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  ExtractionRoot root(work_.string());
  // Counted after the root is opened, so that a descriptor the root keeps for itself is not taken
  // for a leak.
  const auto before = open_descriptors();
  for (int i = 0; i < 3; ++i) {
    ExtractionTarget t = root.place("n" + std::to_string(i) + "/deeper/f");
    ASSERT_EQ(t.placement, Placement::extract);
    t.pending.output().write_string("x");
    if (i == 1) {
      t.pending.discard();
    } else {
      ASSERT_TRUE(t.pending.commit());
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(read_file(work_ / "n2/deeper/f"), "x");
}

TEST_F(ExtractionTargetTest, DiscardRemovesTheTemporaryAndTheDirectoriesMadeForIt) {
  // This directory exists before the root is used, so cleaning up must stop at it: new1 and new2
  // go, kept stays even though it ends up empty.
  fs::create_directories(work_ / "kept");
  ExtractionRoot root(work_.string());
  {
    ExtractionTarget t = root.place("kept/new1/new2/f");
    ASSERT_EQ(t.placement, Placement::extract);
    t.pending.output().write_string("partial");
    t.pending.discard();
  }
  {
    // Dropped without a decision: the same.
    ExtractionTarget t = root.place("kept/new1/g");
    ASSERT_EQ(t.placement, Placement::extract);
    t.pending.output().write_string("partial");
  }
  EXPECT_EQ(tree(work_), std::set<std::string>{"kept"});
}

TEST_F(ExtractionTargetTest, CommitSetsPermissionsWithoutSetIdBitsAndTheModificationTime) {
  ExtractionRoot root(work_.string());
  ExtractionTarget t = root.place("tool");
  ASSERT_EQ(t.placement, Placement::extract);
  FileAttributes attributes;
  // 06777 is both set-id bits plus 0777. The set-id bits are dropped and the umask takes the write
  // bits of group and others, which leaves 0755.
  attributes.mode = 06777;
  attributes.modified = std::timespec{1234567890, 500};
  ASSERT_TRUE(t.pending.commit(attributes));
  struct stat st;
  ASSERT_EQ(::stat((work_ / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
}

// With same_permissions every bit comes back whatever the umask, the set-id
// bits only when the owner is given too (here the run's own, which any user
// may give); without it, the umask applies. Files, directories and FIFOs
// alike, each given its owner before its mode.
TEST_F(ExtractionTargetTest, SamePermissionsGivesModesExactlySetIdBitsOnlyWithTheOwner) {
  const struct {
    bool same_permissions;
    bool owner;
    mode_t expected;
  } cases[] = {{false, false, 0755}, {false, true, 0755}, {true, false, 01775}, {true, true, 07775}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.same_permissions) + " " + std::to_string(c.owner));
    // Each case starts from a new directory, so the root has to be opened after it is made again.
    fs::remove_all(work_);
    fs::create_directories(work_);
    ExtractionRoot root(work_.string(), false, c.same_permissions);
    FileAttributes attributes;
    // 07775 is the set-id bits 06000, the sticky bit 01000 and 0775. Under the umask only 0755 is
    // left; with same_permissions but no owner the set-id bits alone go, giving 01775; with the
    // owner as well nothing is lost.
    attributes.mode = 07775;
    if (c.owner) {
      attributes.uid = ::getuid();
      attributes.gid = ::getgid();
    }
    ExtractionTarget t = root.place("file");
    ASSERT_EQ(t.placement, Placement::extract);
    // Changing the owner of a file can clear its set-id bits, so 07775 survives only if the mode
    // is set after the owner.
    ASSERT_TRUE(t.pending.commit(attributes));
    ASSERT_TRUE(root.make_directory("dir").ok);
    ASSERT_TRUE(root.set_attributes("dir", attributes).ok);
    ASSERT_TRUE(root.make_special_file("fifo", SpecialFile::fifo, 0).ok);
    ASSERT_TRUE(root.set_attributes("fifo", attributes).ok);
    for (const char* name : {"file", "dir", "fifo"}) {
      struct stat st;
      ASSERT_EQ(::lstat((work_ / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.expected) << name;
    }
  }
}

// FIFOs and devices are made by mknodat in the parent reached from the root:
// never through a link, never over one, never outside; their attributes go
// to the node itself.
TEST_F(ExtractionTargetTest, FifosAndDevicesAreMadeInsideTheRootAndNeverThroughALink) {
  fs::create_directory_symlink("../outside", work_ / "d");
  fs::create_symlink("../outside/secret", work_ / "link");
  ExtractionRoot root(work_.string());
  for (const char* name : {"../x", "/x", "d/x", "d/new/x", "link", "d/secret"}) {
    const TreeStep step = root.make_special_file(name, SpecialFile::fifo, 0);
    EXPECT_FALSE(step.ok) << name;
  }
  EXPECT_EQ(root.make_special_file("../x", SpecialFile::fifo, 0).placement, Placement::refused_name);
  EXPECT_EQ(root.make_special_file("d/x", SpecialFile::fifo, 0).placement, Placement::through_symlink);
  // Here the link is the last component and not a parent, so the name counts as taken, whatever
  // the link points to.
  EXPECT_EQ(root.make_special_file("link", SpecialFile::fifo, 0).error, EEXIST);
  FileAttributes attributes;
  attributes.mode = 0640;
  attributes.modified = std::timespec{1234567890, 7};
  EXPECT_EQ(root.set_attributes("link", attributes).placement, Placement::extract)
      << "a link's own time, its target untouched";
  expect_outside_untouched();
  // The attributes asked for 0640, so a mode still at 0644 shows that they did not follow the link
  // to its target.
  EXPECT_EQ(fs::status(outside_ / "secret").permissions(), fs::perms(0644));

  ASSERT_TRUE(root.make_special_file("new/fifo", SpecialFile::fifo, 0).ok);
  ASSERT_TRUE(root.set_attributes("new/fifo", attributes).ok);
  struct stat st;
  ASSERT_EQ(::lstat((work_ / "new/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  LookedAt found;
  ASSERT_TRUE(root.look("new/fifo", found));
  EXPECT_EQ(found.kind, LookedAt::Kind::fifo);

  const TreeStep device = root.make_special_file("null", SpecialFile::character_device, makedev(1, 3));
  // Making a device needs privilege; for an ordinary user the refusal is the expected result and
  // the test ends there.
  if (::geteuid() != 0) {
    EXPECT_FALSE(device.ok);
    EXPECT_EQ(device.error, EPERM);
    return;
  }
  ASSERT_TRUE(device.ok);
  ASSERT_TRUE(root.set_attributes("null", attributes).ok);
  ASSERT_TRUE(root.look("null", found));
  EXPECT_EQ(found.kind, LookedAt::Kind::character_device);
  EXPECT_EQ(found.node_device, makedev(1, 3));
  ASSERT_TRUE(root.make_special_file("loop", SpecialFile::block_device, makedev(7, 1)).ok);
  ASSERT_TRUE(root.look("loop", found));
  EXPECT_EQ(found.kind, LookedAt::Kind::block_device);
  EXPECT_EQ(found.node_device, makedev(7, 1));
}

TEST_F(ExtractionTargetTest, CommitNeverReplacesAFileThatAppearedMeanwhile) {
  ExtractionRoot root(work_.string());
  ExtractionTarget t = root.place("n");
  ASSERT_EQ(t.placement, Placement::extract);
  t.pending.output().write_string("from the archive");
  // The file is written after place() found the name free, so only the commit itself can notice
  // it; a check made at placing time would come too early.
  write_file(work_ / "n", "already here");
  EXPECT_FALSE(t.pending.commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(work_ / "n"), "already here");
  // The target is still in scope, so it is the failed commit, and not the destructor, that has
  // removed the temporary file.
  EXPECT_EQ(tree(work_), std::set<std::string>{"n"});
}

TEST_F(ExtractionTargetTest, SymlinkedParentsAreRefusedAndNothingIsWrittenThroughThem) {
  fs::create_directory_symlink("../outside", work_ / "d");
  fs::create_directories(work_ / "p" / "q");
  fs::create_directory_symlink("../../../outside", work_ / "p" / "q" / "l");
  // The target does not exist, so following this link while making directories would create
  // outside/new.
  fs::create_directory_symlink("../outside/new", work_ / "dangling");
  ExtractionRoot root(work_.string());
  for (const char* name : {"d/x", "d/e/y", "p/q/l/y", "p/q/l/e/y", "d/secret", "dangling/x"}) {
    ExtractionTarget t = root.place(name);
    EXPECT_EQ(t.placement, Placement::through_symlink) << name;
    // "d/secret" names a file that does exist behind the link; it must not be opened for a
    // comparison either.
    EXPECT_FALSE(t.existing.is_open()) << name;
  }
  expect_outside_untouched();
  EXPECT_EQ(tree(work_), (std::set<std::string>{"d", "dangling", "p", "p/q", "p/q/l"}));
}

// A FIFO, a directory or a link in the last place has its own placement and is left as it is. A
// regular file used as a parent is an ordinary failure with the system's error, ENOTDIR.
TEST_F(ExtractionTargetTest, ThingsInTheWayThatAreNotRegularFilesAreNeverOpened) {
  ASSERT_EQ(::mkfifo((work_ / "pipe").c_str(), 0644), 0);
  fs::create_symlink("../outside/secret", work_ / "link");
  fs::create_symlink("nowhere", work_ / "dangling");
  fs::create_directories(work_ / "dir");
  write_file(work_ / "plain", "x");
  ExtractionRoot root(work_.string());
  EXPECT_EQ(root.place("pipe").placement, Placement::not_regular);
  EXPECT_EQ(root.place("dir").placement, Placement::not_regular);
  EXPECT_EQ(root.place("link").placement, Placement::symlink_in_the_way);
  EXPECT_EQ(root.place("dangling").placement, Placement::symlink_in_the_way);
  ExtractionTarget t = root.place("plain/x");
  EXPECT_EQ(t.placement, Placement::failed);
  EXPECT_EQ(t.error, ENOTDIR);
  EXPECT_EQ(tree(work_), (std::set<std::string>{"pipe", "link", "dangling", "dir", "plain"}));
  expect_outside_untouched();
}

TEST_F(ExtractionTargetTest, AnExistingRegularFileIsOpenedForTheCompare) {
  fs::create_directories(work_ / "sub");
  write_file(work_ / "sub" / "f", "ab");
  ExtractionRoot root(work_.string());
  // The "." and the doubled slash name the same file as "sub/f", so the existing file is found and
  // no new one is begun.
  ExtractionTarget t = root.place("./sub//f");
  ASSERT_EQ(t.placement, Placement::compare);
  EXPECT_EQ(t.existing.get(), 'a');
  EXPECT_EQ(t.existing.get(), 'b');
  EXPECT_EQ(t.existing.get(), -1);
}

TEST_F(ExtractionTargetTest, TheRootIsTheDirectoryGiven) {
  ExtractionRoot root((base_ / "outside").string());
  ExtractionTarget t = root.place("new");
  ASSERT_EQ(t.placement, Placement::extract);
  // Nothing was written before this commit, and an empty file still appears under its name.
  ASSERT_TRUE(t.pending.commit());
  EXPECT_EQ(tree(outside_), (std::set<std::string>{"new", "secret"}));
  EXPECT_TRUE(tree(work_).empty());
  // A root that does not exist is not created; the caller learns of it from is_open().
  EXPECT_FALSE(ExtractionRoot((base_ / "missing").string()).is_open());
}

}  // namespace
}  // namespace kelzo
