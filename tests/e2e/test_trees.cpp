// Whole trees: a directory argument comes back as it was, with its empty
// directories, symbolic links (never followed), hard links, permission bits,
// times and, for the superuser, owners; a second extraction finds it all
// identical.
#include <fstream>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

void set_time(const fs::path& p, int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// One line per path below dir, never following a link: type, mode, time to
// the nanosecond, owner, link target or file bytes, and the first path of the
// same inode when it has another name.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> lines;
  std::map<ino_t, std::string> first_name;
  for (const std::string& name : tree(dir)) {
    struct stat st;
    EXPECT_EQ(::lstat((dir / name).c_str(), &st), 0) << name;
    std::string line = S_ISDIR(st.st_mode) ? "d" : S_ISLNK(st.st_mode) ? "l" : S_ISREG(st.st_mode) ? "f" : "?";
    line += " " + std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_uid) + ":" +
            std::to_string(st.st_gid);
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(dir / name).string();
    if (S_ISREG(st.st_mode)) {
      line += " [" + read_file(dir / name) + "]";
      auto [it, first] = first_name.try_emplace(st.st_ino, name);
      if (!first) line += " same as " + it->second;
    }
    lines[name] = line;
  }
  return lines;
}

class Trees : public ::testing::Test {
 protected:
  // src/tree: nested and empty directories, links of every kind, a hard-linked
  // pair, names with spaces and UTF-8, and modes and times of its own.
  void SetUp() override {
    const fs::path t = scratch_ / "src/tree";
    write_file(t / "a.txt", "alpha\n");
    write_file(t / "sub dir/caf\xc3\xa9 \xe2\x82\xac.txt", "euro\n");
    write_file(t / "sub dir/deep/run.sh", "#!/bin/sh\n");
    fs::create_directories(t / "empty/nested");
    fs::create_directories(t / "closed");
    fs::create_hard_link(t / "a.txt", t / "sub dir/second name");
    fs::create_symlink("../a.txt", t / "sub dir/relative");
    fs::create_symlink("/etc/hostname", t / "absolute");
    fs::create_symlink("no such file", t / "dangling");
    fs::create_directory_symlink("sub dir", t / "dir link");
    ASSERT_EQ(::chmod((t / "a.txt").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((t / "sub dir/deep/run.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((t / "closed").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((t / "empty").c_str(), 0750), 0);
    if (::geteuid() == 0) {
      // One owner the system names and one it does not.
      ASSERT_EQ(::lchown((t / "sub dir/deep/run.sh").c_str(), 65534, 65534), 0);
      ASSERT_EQ(::lchown((t / "dangling").c_str(), 12345, 54321), 0);
      ASSERT_EQ(::lchown((t / "closed").c_str(), 12345, 54321), 0);
    }
    // Times last, deepest first, links' own included.
    int64_t second = 1600000000;
    for (const char* name : {"a.txt", "sub dir/caf\xc3\xa9 \xe2\x82\xac.txt", "sub dir/deep/run.sh",
                             "sub dir/relative", "absolute", "dangling", "dir link", "sub dir/deep",
                             "sub dir", "empty/nested", "empty", "closed", ""})
      set_time(t / name, second += 1000, 123456789);
  }

  RunResult kelzo(const std::string& dir, const std::string& args) {
    return run_kelzo(scratch_ / dir, args, nullptr, "TZ=UTC " + hang_guard);
  }

  ScratchDir scratch_;
};

TEST_F(Trees, RoundTripExactly) {
  const RunResult made = kelzo("src", "-1 ../t.kz tree");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  fs::create_directories(scratch_ / "out");
  const RunResult x = kelzo("out", "../t.kz");
  ASSERT_EQ(x.status, 0) << x.err << x.out;
  EXPECT_EQ(x.err, "");
  EXPECT_NE(x.out.find("tree/dir link -> sub dir: made\n"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("tree/sub dir/second name link to tree/a.txt: made\n"), std::string::npos) << x.out;
  EXPECT_EQ(listing(scratch_ / "out/tree"), listing(scratch_ / "src/tree"));

  // tar, given the same tree, finds nothing different either.
  const RunResult tar = run_in(scratch_ / "src", "/bin/sh",
                               "-c 'command -v tar >/dev/null || exit 77; tar -cf ../t.tar tree && "
                               "tar --compare -f ../t.tar -C ../out'");
  if (tar.status != 77) {
    EXPECT_EQ(tar.status, 0) << tar.out << tar.err;
  }

  // Everything is there: a second run finds it all identical.
  const RunResult again = kelzo("out", "../t.kz");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("tree/empty/: exists\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("tree/absolute -> /etc/hostname: identical\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("tree/sub dir/second name link to tree/a.txt: identical\n"), std::string::npos);
  // A link that now points elsewhere differs.
  fs::remove(scratch_ / "out/tree/dangling");
  fs::create_symlink("elsewhere", scratch_ / "out/tree/dangling");
  const RunResult differs = kelzo("out", "../t.kz");
  EXPECT_EQ(differs.status, 1);
  EXPECT_EQ(differs.err, "tree/dangling: a symbolic link to elsewhere is there, not compared\n");
}

TEST_F(Trees, ListingShowsEntriesAndOwners) {
  // The named link is followed, as names given one by one always were; the
  // directory named brings its entries.
  const RunResult made = kelzo("src", "-0 ../t.kz tree/empty 'tree/sub dir/relative' tree/a.txt");
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult l = kelzo(".", "-l t.kz");
  EXPECT_EQ(l.status, 0) << l.err;
  struct stat st;
  ASSERT_EQ(::stat((scratch_ / "src/tree/empty").c_str(), &st), 0);
  const passwd* user = ::getpwuid(st.st_uid);
  const group* grp = ::getgrgid(st.st_gid);
  const std::string owner = (user != nullptr ? std::string(user->pw_name) : std::to_string(st.st_uid)) + "/" +
                            (grp != nullptr ? std::string(grp->gr_name) : std::to_string(st.st_gid));
  const std::string pad(17 - std::min<std::size_t>(17, owner.size()), ' ');
  EXPECT_EQ(l.out,
            "      Size  Modified          Mode        Owner              Name\n"
            "         6  2020-09-13 12:43  -rw-r-----  " + owner + pad + "  tree/sub dir/relative\n"
            "         6  2020-09-13 12:43  -rw-r-----  " + owner + pad + "  tree/a.txt\n"
            "            2020-09-13 15:30  drwxr-x---  " + owner + pad + "  tree/empty/\n"
            "            2020-09-13 15:13  drwxr-xr-x  " + owner + pad + "  tree/empty/nested/\n"
            "        12  2 files, 2 directories, level 0, " + std::to_string(fs::file_size(scratch_ / "t.kz")) +
                " bytes in the archive\n");
}

TEST_F(Trees, SelectionTakesEntriesBelowTheNamesOnly) {
  ASSERT_EQ(kelzo("src", "-1 ../t.kz tree").status, 0);
  fs::create_directories(scratch_ / "out");
  const RunResult x = kelzo("out", "-q -x ../t.kz tree/empty 'tree/sub dir'");
  EXPECT_EQ(x.status, 1) << "the hard link's file is not selected";
  EXPECT_EQ(x.err, "tree/sub dir/second name: not linked, for tree/a.txt was not extracted\n");
  std::set<std::string> expected = {"tree", "tree/empty", "tree/empty/nested", "tree/sub dir",
                                    "tree/sub dir/caf\xc3\xa9 \xe2\x82\xac.txt", "tree/sub dir/deep",
                                    "tree/sub dir/deep/run.sh", "tree/sub dir/relative"};
  std::set<std::string> found = tree(scratch_ / "out");
  found.erase("temp_ZOLB_dict1.dic");
  EXPECT_EQ(found, expected);
}

// Comparing, a hard link whose file differs is not compared, and says why;
// whether the two names are one file on disk is said too.
TEST_F(Trees, AHardLinkToAFileThatDiffersSaysSo) {
  ASSERT_EQ(kelzo("src", "-1 ../t.kz tree").status, 0);
  fs::create_directories(scratch_ / "out");
  ASSERT_EQ(kelzo("out", "-q ../t.kz").status, 0);
  struct Case {
    const char* what;
    bool new_file;  // a.txt replaced by a file of its own, no longer the link's
    const char* err;
  };
  const Case cases[] = {
      {"changed in place", false,
       "tree/sub dir/second name: not compared, for tree/a.txt differs (the two names are one file here)\n"},
      {"replaced", true, "tree/sub dir/second name: not compared, for tree/a.txt differs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path a = scratch_ / "out/tree/a.txt";
    if (c.new_file) fs::remove(a);
    write_file(a, "alphX\n");
    const RunResult x = kelzo("out", "../t.kz");
    EXPECT_EQ(x.status, 1);
    EXPECT_NE(x.out.find("tree/sub dir/second name link to tree/a.txt: skipped\n"), std::string::npos) << x.out;
    EXPECT_EQ(x.err, c.err);
  }
}

// The same for a file stored in pieces across segments.
TEST_F(Trees, AHardLinkToAFileInPiecesThatDiffersSaysSo) {
  const fs::path src = scratch_ / "p";
  fs::create_directories(src / "t");
  std::string big(200000, '\0');
  uint32_t x = 12345;
  for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  write_file(src / "t/big", big);
  fs::create_hard_link(src / "t/big", src / "t/big2");
  ASSERT_EQ(kelzo(src.string(), "-j 2 --segment-size=64K -1 ../p.kz t").status, 0);
  fs::create_directories(scratch_ / "pout");
  ASSERT_EQ(kelzo("pout", "-q ../p.kz").status, 0);
  big[150000] = static_cast<char>(big[150000] ^ 1);
  {
    std::fstream f(scratch_ / "pout/t/big", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(150000);
    f.put(big[150000]);
  }
  const RunResult c = kelzo("pout", "../p.kz");
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("t/big2: not compared, for t/big differs (the two names are one file here)\n"),
            std::string::npos) << c.err;
  EXPECT_EQ(c.err.find("was not extracted"), std::string::npos) << c.err;
}

// A run that is not the superuser's keeps its own owner, whatever is recorded.
TEST_F(Trees, OwnersAreKeptByARunThatIsNotRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to make a run that is not";
  ASSERT_EQ(kelzo("src", "-0 ../t.kz tree").status, 0);
  fs::create_directories(scratch_ / "out");
  ASSERT_EQ(::chown((scratch_ / "out").c_str(), 65534, 65534), 0);
  fs::permissions(scratch_.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(scratch_ / "t.kz", fs::perms::others_read, fs::perm_options::add);
  const RunResult x = run_in(scratch_ / "out", "/bin/sh",
                             "-c 'command -v setpriv >/dev/null || exit 77; exec setpriv --reuid=65534 "
                             "--regid=65534 --clear-groups " + std::string(KELZO_BINARY) + " ../t.kz'");
  if (x.status == 77) GTEST_SKIP() << "no setpriv";
  ASSERT_EQ(x.status, 0) << x.err;
  for (const std::string& name : tree(scratch_ / "out")) {
    struct stat st;
    ASSERT_EQ(::lstat((scratch_ / "out" / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << name;
  }
}

}  // namespace
