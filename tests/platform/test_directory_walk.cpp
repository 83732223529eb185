// The directory walk on a scratch tree holding nested directories, an empty
// one, symbolic links to a file and to a directory, a named pipe and a
// socket (and, for the superuser, devices).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/directory_walk.h"

using kelzo::DirectoryWalk;
using kelzo::walk_directory;
namespace fs = std::filesystem;

namespace {

class DirectoryWalkTest : public ::testing::Test {
 protected:
  // Under d lie five regular files, two links, a FIFO, a socket and nested directories; named_link
  // beside d leads to d itself. The tests count on these numbers, so an entry added here changes
  // the expected lists below.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelzo-walk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"d/b.txt", "d/a.c", "d/a/z", "d/a/y/x", "d/.hidden"}) {
      fs::create_directories((root_ / name).parent_path());
      std::ofstream(root_ / name) << name;
    }
    fs::create_directories(root_ / "d/empty/deeper");
    // Link targets are relative to the directory holding the link, and the walk is expected to
    // report them as stored: "a", not "d/a".
    fs::create_symlink("b.txt", root_ / "d/link");
    fs::create_directory_symlink("a", root_ / "d/dirlink");
    ASSERT_EQ(::mkfifo((root_ / "d/fifo").c_str(), 0600), 0);
    make_socket(root_ / "d/sock");
    fs::create_directory_symlink("d", root_ / "named_link");
  }

  // Binding is what creates the socket's entry in the file system, and the entry outlives the
  // descriptor, so closing at once still leaves something for the walk to find.
  static void make_socket(const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = p.string();
    // Strictly less, so that the zeroed address keeps a NUL after the path; a long temporary
    // directory fails here before the copy could run past sun_path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Walks root_/arg and strips root_ from the names.
  DirectoryWalk walk(const std::string& arg) {
    // Names come back beginning with the path that was asked for, so cutting as many characters as
    // the prefix has turns "/tmp/kelzo-walk-abc123/d/a.c" into "d/a.c", and the expectations need
    // not know the scratch name.
    std::string prefix = root_.string() + "/";
    DirectoryWalk w = walk_directory(prefix + arg);
    for (auto& f : w.files) f.erase(0, prefix.size());
    for (auto& p : w.passed_over) p.name.erase(0, prefix.size());
    for (auto& t : w.tree) t.name.erase(0, prefix.size());
    return w;
  }

  fs::path root_;
};

// "name/" for a directory, "name -> target" for a link, "name|" for a FIFO,
// "name c 1,3" or "name b 7,0" for a device.
std::vector<std::string> tree_of(const DirectoryWalk& w) {
  using Kind = kelzo::TreeItem::Kind;
  // A kind without a case in the switch would add nothing to the list.
  std::vector<std::string> items;
  for (const kelzo::TreeItem& t : w.tree) {
    const std::string numbers = std::to_string(major(t.device)) + "," + std::to_string(minor(t.device));
    switch (t.kind) {
      case Kind::directory: items.push_back(t.name + "/"); break;
      case Kind::symbolic_link: items.push_back(t.name + " -> " + t.target); break;
      case Kind::fifo: items.push_back(t.name + "|"); break;
      case Kind::character_device: items.push_back(t.name + " c " + numbers); break;
      case Kind::block_device: items.push_back(t.name + " b " + numbers); break;
    }
  }
  return items;
}

std::vector<std::string> names_of(const DirectoryWalk& w) {
  std::vector<std::string> names;
  for (const auto& p : w.passed_over) names.push_back(p.name + ": " + kelzo::passed_over_text(p));
  return names;
}

}  // namespace

TEST_F(DirectoryWalkTest, RegularFilesAndTreeInByteOrderSocketsPassedOver) {
  // '.' sorts before '/', so "a.c" comes before the files inside "a".
  const std::vector<std::string> files = {"d/.hidden", "d/a.c", "d/a/y/x", "d/a/z", "d/b.txt"};
  // The root first, empty directories too, links read and never entered.
  const std::vector<std::string> items = {"d/", "d/a/", "d/a/y/", "d/dirlink -> a", "d/empty/",
                                          "d/empty/deeper/", "d/fifo|", "d/link -> b.txt"};
  const std::vector<std::string> passed = {"d/sock: socket"};
  // A trailing slash must not show in the names: tree_of adds one to each directory, so a root
  // kept as "d/" would come out as "d//".
  for (const char* root : {"d", "d/"}) {
    SCOPED_TRACE(root);
    DirectoryWalk w = walk(root);
    EXPECT_EQ(w.files, files);
    EXPECT_EQ(tree_of(w), items);
    EXPECT_EQ(names_of(w), passed);
  }
  // What lstat says of an entry, a link's own time included.
  ASSERT_EQ(::chmod((root_ / "d/empty").c_str(), 0750), 0);
  // The first time is the access time, left alone; the second is the modification time.
  // AT_SYMLINK_NOFOLLOW sets it on the link itself, since b.txt's time would prove nothing about
  // the link.
  const timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "d/link").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const DirectoryWalk w = walk("d");
  // The indexes follow the order of items above: 4 is d/empty, 6 the FIFO and 7 d/link.
  EXPECT_EQ(w.tree[4].mode, 0750u);
  EXPECT_EQ(w.tree[4].uid, ::getuid());
  EXPECT_EQ(w.tree[6].mode, 0600u) << "the FIFO";
  EXPECT_EQ(w.tree[7].mtime_seconds, 1500000000);
  EXPECT_EQ(w.tree[7].mtime_nanoseconds, 123u);
}

TEST_F(DirectoryWalkTest, DevicesAreLookedAtWithTheirNumbers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser makes devices";
  ASSERT_EQ(::mknod((root_ / "d/empty/null").c_str(), S_IFCHR | 0640, makedev(1, 3)), 0);
  ASSERT_EQ(::mknod((root_ / "d/empty/loop").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  const DirectoryWalk w = walk("d/empty");
  EXPECT_EQ(tree_of(w),
            (std::vector<std::string>{"d/empty/", "d/empty/deeper/", "d/empty/loop b 7,0", "d/empty/null c 1,3"}));
  EXPECT_EQ(w.tree[3].mode, 0640u);
  EXPECT_TRUE(w.passed_over.empty());
}

// A link is followed when it is the root of the walk: it gives d's five files and its one socket,
// and its tree entry is a directory, while a link met inside, such as d/dirlink, stays a link.
TEST_F(DirectoryWalkTest, NamedLinkToDirectoryIsWalkedUnderItsOwnName) {
  DirectoryWalk w = walk("named_link");
  ASSERT_EQ(w.files.size(), 5u);
  EXPECT_EQ(w.files.front(), "named_link/.hidden");
  EXPECT_EQ(w.passed_over.size(), 1u);
  ASSERT_FALSE(w.tree.empty());
  EXPECT_EQ(w.tree.front().name, "named_link");
  EXPECT_EQ(w.tree.front().kind, kelzo::TreeItem::Kind::directory);
  EXPECT_TRUE(kelzo::is_directory((root_ / "named_link").string()));
  EXPECT_FALSE(kelzo::is_directory((root_ / "d/link").string()));
}

TEST_F(DirectoryWalkTest, EmptyTreeGivesNothingAndMissingRootIsReported) {
  DirectoryWalk empty = walk("d/empty");
  EXPECT_TRUE(empty.files.empty());
  EXPECT_EQ(tree_of(empty), (std::vector<std::string>{"d/empty/", "d/empty/deeper/"}));
  EXPECT_TRUE(empty.passed_over.empty());

  // A root that cannot be read becomes an entry of its own in passed_over, with the system's text
  // for the error, so the caller can tell it from an empty directory.
  DirectoryWalk missing = walk("nowhere");
  EXPECT_TRUE(missing.files.empty());
  ASSERT_EQ(missing.passed_over.size(), 1u);
  EXPECT_EQ(missing.passed_over[0].reason, DirectoryWalk::Reason::unreadable);
  EXPECT_EQ(names_of(missing), std::vector<std::string>{"nowhere: No such file or directory"});
}

TEST_F(DirectoryWalkTest, UnreadableDirectoryIsReportedAndTheRestWalked) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every directory";
  fs::create_directories(root_ / "d/locked");
  std::ofstream(root_ / "d/locked/secret") << "x";
  fs::permissions(root_ / "d/locked", fs::perms::none);
  DirectoryWalk w = walk("d");
  // The rights are given back before the checks, because TearDown could not empty a directory it
  // may not read.
  fs::permissions(root_ / "d/locked", fs::perms::owner_all);
  EXPECT_EQ(w.files.size(), 5u);
  std::vector<std::string> names = names_of(w);
  EXPECT_NE(std::find(names.begin(), names.end(), "d/locked: Permission denied"), names.end());
}
