// Making recorded tree entries in a scratch directory: owners by name with
// the recorded id as fallback, and directories that were there before left
// as they are.
#include "archive/tree_extraction.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/run_util.h"

namespace kelzo {
namespace {

using kelzo_test::ScratchDir;
namespace fs = std::filesystem;

TreeEntry directory(const std::string& name, uint32_t mode) {
  return {TreeEntryType::directory, mode, 1600000000, 5, name, ""};
}

struct stat status_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(TreeExtraction, OwnersByNameWithTheRecordedIdAsFallback) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser's run gives owners";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  ScratchDir dir;
  Trailer t;
  t.tree = {directory("by name", 0755), directory("by id", 0755),
            {TreeEntryType::symbolic_link, 0777, 1600000000, 0, "link", "by name"}};
  t.owners = {{4242, 4343, "nobody", "no-such-group-of-kelzo"},
              {4242, 4343, "no-such-user-of-kelzo", ""},
              {4244, 4345, "", ""}};
  ExtractionRoot root(dir.path().string());
  TreeExtraction tree(&t, root, nullptr);
  RunStatus status;
  tree.finish(status);
  EXPECT_EQ(status.exit_status(), ExitStatus::success);
  const struct stat by_name = status_of(dir / "by name"), by_id = status_of(dir / "by id"),
                    link = status_of(dir / "link");
  EXPECT_EQ(by_name.st_uid, nobody->pw_uid);
  EXPECT_EQ(by_name.st_gid, 4343u) << "a group unknown here keeps its recorded id";
  EXPECT_EQ(by_id.st_uid, 4242u);
  EXPECT_EQ(by_id.st_gid, 4343u);
  EXPECT_EQ(link.st_uid, 4244u) << "the link itself, not what it names";
  EXPECT_EQ(by_name.st_mtim.tv_sec, 1600000000);
}

TEST(TreeExtraction, DirectoryThereBeforeIsLeftAsItIs) {
  ScratchDir dir;
  fs::create_directory(dir / "old");
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0700), 0);
  Trailer t;
  t.tree = {directory("old", 0755), directory("old/new", 0750)};
  ExtractionRoot root(dir.path().string());
  TreeExtraction tree(&t, root, nullptr);
  RunStatus status;
  tree.finish(status);
  EXPECT_EQ(status.exit_status(), ExitStatus::success);
  const struct stat old = status_of(dir / "old"), made = status_of(dir / "old/new");
  EXPECT_EQ(old.st_mode & 07777, 0700u);
  EXPECT_NE(old.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(made.st_mode & 07777, 0750u);
  EXPECT_EQ(made.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(made.st_mtim.tv_nsec, 5);
}

}  // namespace
}  // namespace kelzo
