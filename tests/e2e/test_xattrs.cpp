// Extended attributes with --xattrs: user attributes, POSIX ACLs and file
// capabilities come back as they were (checked with getfattr and getfacl),
// in one segment and across segments with a file in pieces; the patterns
// choose what is stored and what is restored; without --xattrs nothing is
// stored and the archive is byte for byte what it was. The tests that set
// attributes skip where the attr and acl tools are missing, or the file
// system keeps no user attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

// Runs a shell command in dir; its standard output, or "" and a failure.
std::string shell(const fs::path& dir, const std::string& command) {
  const fs::path out = dir / ".shell-out";
  const int raw = std::system(("cd " + shell_quote(dir.string()) + " && { " + command + " ; } >" +
                               shell_quote(out.string()) + " 2>/dev/null")
                                  .c_str());
  std::string text = read_file(out);
  fs::remove(out);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command;
  return text;
}

bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Every attribute of every path below name (links not followed), in hex,
// path by path in byte order: the same text for two trees that hold the same.
std::string attributes(const fs::path& dir, const std::string& name) {
  return shell(dir, "find " + shell_quote(name) +
                        " | LC_ALL=C sort | while IFS= read -r p; do getfattr -h -d -m - -e hex -- \"$p\"; done");
}

// A capability of version 2 (cap_net_bind_service, permitted), as setcap writes it.
const std::string capability = "0x0100000200040000000000000000000000000000";

class Xattrs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("getfattr") || !have("setfattr") || !have("setfacl") || !have("getfacl"))
      GTEST_SKIP() << "needs getfattr, setfattr (attr) and getfacl, setfacl (acl)";
    write_file(dir_ / "probe", "");
    if (std::system(("setfattr -n user.probe -v 1 " + shell_quote((dir_ / "probe").string())).c_str()) != 0)
      GTEST_SKIP() << "the file system keeps no user attributes";
    fs::remove(dir_ / "probe");
    // t: a file with user attributes (one empty, one binary) and an ACL, a
    // directory with a default ACL and one of its own, a link, a hard link,
    // a file large enough to be cut into pieces, and a copy of a file with an
    // attribute of its own (a copy entry when the archive is cut).
    write_file(dir_ / "t/a.txt", "alpha\n");
    write_file(dir_ / "t/sub/b.txt", sample(1, 3000));
    write_file(dir_ / "t/sub/b-again.txt", sample(1, 3000));
    write_file(dir_ / "t/big.bin", sample(2, 200000));
    fs::create_symlink("a.txt", dir_ / "t/l");
    fs::create_hard_link(dir_ / "t/a.txt", dir_ / "t/h");
    shell(dir_.path(),
          "setfattr -n user.color -v blue t/a.txt && setfattr -n user.empty t/a.txt && "
          "setfattr -n user.bin -v 0x00ff1b07 t/a.txt && setfacl -m u:nobody:r t/a.txt && "
          "setfattr -n user.dir -v d t/sub && setfacl -d -m u:nobody:rx t/sub && "
          "setfattr -n user.piece -v last t/big.bin && setfattr -n user.copy -v own t/sub/b-again.txt");
    if (::geteuid() == 0) shell(dir_.path(), "setfattr -n security.capability -v " + capability + " t/sub/b.txt");
  }

  ScratchDir dir_;
};

TEST_F(Xattrs, ComeBackInOneSegmentAndAcrossSegments) {
  const std::string source = attributes(dir_.path(), "t");
  ASSERT_NE(source.find("system.posix_acl_access"), std::string::npos) << source;
  ASSERT_NE(source.find("system.posix_acl_default"), std::string::npos) << source;
  if (::geteuid() == 0) {
    ASSERT_NE(source.find("security.capability=" + capability), std::string::npos) << source;
  }
  const std::string acl = shell(dir_.path(), "getfacl --omit-header t/a.txt t/sub");
  for (const std::string create : {"--xattrs -1 x.kz t", "--xattrs -j 2 --segment-size=64K -1 x.kz t"}) {
    SCOPED_TRACE(create);
    RunResult r = run_kelzo(dir_.path(), create);
    ASSERT_EQ(r.status, 0) << r.err;
    fs::create_directory(dir_ / "out");
    r = run_kelzo(dir_.path(), "--xattrs -C out x.kz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(attributes(dir_ / "out", "t"), source);
    EXPECT_EQ(shell(dir_ / "out", "getfacl --omit-header t/a.txt t/sub"), acl);
    // Extracted without --xattrs: the files, and no attribute of theirs.
    fs::create_directory(dir_ / "plain");
    r = run_kelzo(dir_.path(), "-C plain x.kz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(attributes(dir_ / "plain", "t"), "");
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "plain");
    fs::remove(dir_ / "x.kz");
  }
}

// Without --xattrs, and with it where no entry has an attribute, the
// archive is the one the same tree makes without any attribute.
TEST_F(Xattrs, NothingStoredMakesTheSameArchive) {
  ASSERT_EQ(run_kelzo(dir_.path(), "-1 with.kz t").status, 0);
  shell(dir_.path(), "find t -exec setfacl -h -b {} + ; for p in t/a.txt t/sub t/big.bin t/sub/b.txt t/sub/b-again.txt; do "
                     "for a in $(getfattr -h -m - --absolute-names \"$p\" | sed 1d); do setfattr -h -x \"$a\" \"$p\"; "
                     "done; done");
  ASSERT_EQ(attributes(dir_.path(), "t"), "");
  ASSERT_EQ(run_kelzo(dir_.path(), "-1 without.kz t").status, 0);
  ASSERT_EQ(run_kelzo(dir_.path(), "--xattrs -1 none.kz t").status, 0);
  const std::string without = read_file(dir_ / "without.kz");
  EXPECT_EQ(read_file(dir_ / "with.kz"), without);
  EXPECT_EQ(read_file(dir_ / "none.kz"), without);
  EXPECT_EQ(without.find("XATR"), std::string::npos);
}

// A name no trailer may hold (a control character) is named, masked, and
// left out; the file and its other attributes are stored, with status 1.
TEST_F(Xattrs, ANameWithAControlIsNotStored) {
  shell(dir_.path(), "setfattr -n \"$(printf 'user.a\\033[2Jb')\" -v 1 t/sub/b.txt && setfattr -n user.ok -v 1 t/sub/b.txt");
  RunResult r = run_kelzo(dir_.path(), "--xattrs -0 x.kz t/sub/b.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "t/sub/b.txt: extended attribute user.a?[2Jb not stored (its name holds a control character)\n");
  fs::create_directory(dir_ / "out");
  r = run_kelzo(dir_.path(), "--xattrs -C out x.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "out/t/sub/b.txt"), sample(1, 3000));
  const std::string got = shell(dir_ / "out", "getfattr -h -m - --absolute-names t/sub/b.txt");
  EXPECT_NE(got.find("user.ok\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("[2J"), std::string::npos) << got;
}

// The patterns choose by the whole name, when storing and when restoring.
TEST_F(Xattrs, PatternsChooseWhatIsStoredAndRestored) {
  shell(dir_.path(), "setfattr -n user.b -v 2 t/sub/b.txt && setfattr -n user.a -v 1 t/sub/b.txt");
  const struct {
    const char* create;
    const char* extract;
    std::vector<std::string> kept;  // of user.a, user.b, system.posix_acl_default on t/sub/b.txt and t/sub
  } cases[] = {
      {"--xattrs-include='user.*'", "", {"user.a", "user.b", "user.dir"}},
      {"--xattrs-exclude='user.a'", "", {"user.b", "user.dir", "system.posix_acl_default"}},
      {"--xattrs-include='user.*' --xattrs-exclude='*b' --xattrs-exclude='*.d?r'", "", {"user.a"}},
      {"", "--xattrs-include='system.*' --xattrs-include='user.[b-z]*'",
       {"user.b", "user.dir", "system.posix_acl_default"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.create) + " / " + c.extract);
    ASSERT_EQ(run_kelzo(dir_.path(), std::string("--xattrs ") + c.create + " -1 x.kz t/sub").status, 0);
    fs::create_directory(dir_ / "out");
    const RunResult r = run_kelzo(dir_.path(), std::string("--xattrs ") + c.extract + " -C out x.kz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = shell(dir_ / "out", "getfattr -h -m - --absolute-names t/sub t/sub/b.txt");
    for (const std::string name : {"user.a", "user.b", "user.dir", "system.posix_acl_default"}) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
      EXPECT_EQ(got.find(name + "\n") != std::string::npos, kept) << name << " in\n" << got;
    }
    fs::remove_all(dir_ / "out");
    fs::remove(dir_ / "x.kz");
  }
}

}  // namespace
