// The crafted archives of tests/files/bad/, each extracted in an empty
// directory: the expected status and message, nothing written outside the
// directory, no file left under a damaged or refused name, no terminal
// control from the archive on either output stream, and an end within a
// generous time limit (a guard against hangs, not a speed target).
//
// tests/files/bad/README.md says what each archive is; make.py writes them.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

const fs::path bad_dir = fs::path(KELZO_TEST_DATA) / "files" / "bad";
const fs::path small_dictionary = fs::path(KELZO_TEST_DATA) / "golden" / "dict" / "temp_ZOLB_dicten.dic";

enum class Setup {
  none,
  // "d" in the working directory is a symbolic link to the directory outside.
  symlink_d_to_outside,
  // kelzo runs from a folder of its own that holds only the small dictionary.
  small_dictionary_only,
  // kelzo extracts with --xattrs as the user nobody, in a directory of its
  // own (needs root to get there, and setpriv).
  xattrs_as_nobody,
};

struct BadCase {
  const char* archive;
  int status;
  const char* fragment;              // in standard output or standard error
  std::vector<std::string> absent;   // names that must not exist afterwards
  std::vector<std::string> present;  // name=content pairs that must exist afterwards
  Setup setup = Setup::none;
  // Set while the behaviour the row expects is not built yet: the row is
  // then skipped with this reason, its expectation kept as it is (unless
  // KELZO_BAD_PENDING is set).
  const char* waits_for = nullptr;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.archive; }

std::string case_name(const ::testing::TestParamInfo<BadCase>& info) {
  std::string name;
  for (const char* p = info.param.archive; *p != '\0' && *p != '.'; ++p)
    name += (*p == '-') ? '_' : *p;
  return name;
}

// One row per archive of the folder, in the order of its README.
const std::vector<BadCase> bad_cases = {
    {"wrong-magic.kz", 1, "a.kz: not a kelzo file", {"m.txt"}, {}},
    {"no-1a.kz", 1, "Archive a.kz is incomplete", {"n.txt"}, {}},
    {"truncated-header.kz", 1, "Archive a.kz is incomplete", {"n.t"}, {}},
    {"negative-size.kz", 1, "neg.txt: header damaged at this line (a negative size); the remaining files are not extracted",
     {"neg.txt", "after.txt"}, {"first.txt=abc"}},
    {"huge-size.kz", 1, "huge.txt: damaged", {"huge.txt"}, {}},
    {"sizes-past-2g.kz", 1, "big1: damaged", {"big1", "big2"}, {}},
    {"level0-2g.kz", 1, "x: damaged", {"x"}, {}},
    {"level1-2g.kz", 1, "x: damaged", {"x"}, {}},
    {"level4-2g-empty-name.kz", 1, "empty name", {}, {}},
    {"text-absurd-length.kz", 1, "t.txt: cannot be restored", {"t.txt"}, {}},
    {"text-code-past-table.kz", 1, "File is corrupted!", {"t.txt"}, {}, Setup::small_dictionary_only},
    {"text-suffix-escapes.kz", 1, "Can't open dictionary temp_ZOLB_dict", {"t.txt"}, {},
     Setup::small_dictionary_only},
    {"text-sh-suffix-escapes.kz", 1, "Can't open dictionary temp_ZOLB_dict_sh", {"t.txt"}, {},
     Setup::small_dictionary_only},
    {"name-c1.kz", 0, "c1?name: extracted", {}, {"c1\xc2\x9bname=ab", "\x9b" "2J=cd", "esc\x1b[2Jname=ef"}},
    {"name-nul.kz", 1, "NUL", {"abc"}, {}},
    {"symlink-parent.kz", 1, "d/x: name leads through a symbolic link", {}, {"ok.txt=ef"},
     Setup::symlink_d_to_outside},
    {"directory-names.kz", 1, "c/: name does not name a file", {"c", "x5"}, {"ok.txt=ef"}},
    {"tree-link-then-file.kz", 1, "d/x: name leads through a symbolic link stored in the archive",
     {"h"}, {"ok.txt=ef"}},
    {"tree-link-to-parent.kz", 1, "up/evil: name leads through a symbolic link stored in the archive",
     {}, {"ok.txt=ef"}},
    {"tree-absolute-link.kz", 1, "abs/kelzo-hostile-absolute: name leads through a symbolic link stored",
     {"h", "/tmp/kelzo-hostile-absolute", "/tmp/kelzo-hostile-link", "../kelzo-hostile-up"}, {"ok.txt=ef"}},
    {"tree-unknown-section.kz", 1,
     "a.kz: trailer with section ZZZZ, which this kelzo does not know; nothing extracted", {"l", "ok.txt"},
     {}},
    {"xattr-huge-value.kz", 1,
     "a.kz: trailer with section XATR of another layout, which this kelzo does not know; nothing extracted",
     {"ok.txt"}, {}},
    {"xattr-name-controls.kz", 1,
     "a.kz: trailer with section XATR of another layout, which this kelzo does not know; nothing extracted",
     {"ok.txt"}, {}},
    {"xattr-security-as-user.kz", 1,
     "f.txt: extended attribute security.c1?name could not be set: Operation not permitted\n"
     "f.txt: extended attribute security.capability could not be set: Operation not permitted\n",
     {}, {"f.txt=cap"}, Setup::xattrs_as_nobody},
    {"truncated-file-L0.kz", 1, "archive is truncated", {"zlib1.dll", "stb_image.h", "rear.dbf", "gate.tar"},
     {}},
    {"truncated-file-L1.kz", 1, "archive is truncated", {"zlib1.dll", "stb_image.h", "rear.dbf", "gate.tar"},
     {}},
    {"truncated-file-L4.kz", 1, "archive is truncated", {"zlib1.dll", "stb_image.h", "rear.dbf", "gate.tar"},
     {}},
    {"truncated-trailer.kz", 1, "a.kz: trailer damaged or cut short", {}, {"t.dbf=trailer case\n"}},
};

bool exists_any_form(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

class BadArchive : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadArchive, GivesItsStatusAndMessageAndWritesOnlyWhatItMay) {
  const BadCase& c = GetParam();
  // KELZO_BAD_PENDING=1 runs those rows too (to see how far the behaviour is).
  if (c.waits_for != nullptr && std::getenv("KELZO_BAD_PENDING") == nullptr)
    GTEST_SKIP() << "waits for " << c.waits_for;
  ScratchDir scratch;
  const fs::path work = scratch / "work";
  const fs::path outside = scratch / "outside";
  fs::create_directories(work);
  fs::create_directories(outside);
  fs::copy_file(bad_dir / c.archive, work / "a.kz");
  std::string binary = KELZO_BINARY;
  if (c.setup == Setup::symlink_d_to_outside) fs::create_directory_symlink("../outside", work / "d");
  if (c.setup == Setup::small_dictionary_only) {
    const fs::path bin = scratch / "bin";
    fs::create_directories(bin);
    fs::copy_file(KELZO_BINARY, bin / "kelzo");
    fs::permissions(bin / "kelzo", fs::perms::owner_all);
    fs::copy_file(small_dictionary, bin / small_dictionary.filename());
    binary = (bin / "kelzo").string();
  }

  std::string args = "a.kz";
  std::string prefix = "ulimit -f 200000; " + hang_guard;
  if (c.setup == Setup::xattrs_as_nobody) {
    const struct passwd* nobody = ::getpwnam("nobody");
    const struct group* nogroup = ::getgrnam("nogroup");
    if (::geteuid() != 0 || nobody == nullptr || nogroup == nullptr ||
        std::system("command -v setpriv >/dev/null") != 0)
      GTEST_SKIP() << "needs root, the user nobody and setpriv";
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(work.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    ASSERT_EQ(::chown((work / "a.kz").c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    args = "--xattrs a.kz";
    prefix += " setpriv --reuid=nobody --regid=nogroup --clear-groups";
  }
  const RunResult r = run_in(work, binary, args, nullptr, prefix);
  const std::string both = r.out + r.err;
  ASSERT_NE(r.status, hang_guard_status) << c.archive << ": still running at the hang guard's limit";
  EXPECT_EQ(r.status, c.status) << both;
  EXPECT_NE(both.find(c.fragment), std::string::npos) << "no \"" << c.fragment << "\" in:\n" << both;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  // Whatever the archive holds, no escape, bell or control sequence
  // introducer reaches the terminal, in either encoding.
  for (const std::string* stream : {&r.out, &r.err}) {
    EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
    EXPECT_EQ(stream->find('\x07'), std::string::npos) << *stream;
    EXPECT_EQ(stream->find('\x9b'), std::string::npos) << *stream;
  }
  // The program's own directory is not named in its messages.
  if (c.setup == Setup::small_dictionary_only) {
    EXPECT_EQ(both.find((scratch / "bin").string()), std::string::npos) << both;
  }

  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    const std::string n = entry.path().filename().string();
    EXPECT_TRUE(n == "work" || n == "outside" || n == "bin") << "created outside: " << n;
  }
  EXPECT_TRUE(fs::is_empty(outside)) << "written through a link: " << fs::begin(fs::directory_iterator(outside))->path();
  for (const std::string& name : c.absent) EXPECT_FALSE(exists_any_form(work / name)) << name;
  for (const std::string& pair : c.present) {
    const std::size_t eq = pair.rfind('=');
    const std::string name = pair.substr(0, eq);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(work / name))) << name;
    EXPECT_EQ(read_file(work / name), pair.substr(eq + 1)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BadArchive, ::testing::ValuesIn(bad_cases), case_name);

// Every archive of the folder has its row, so a new one cannot be forgotten.
TEST(BadArchives, EveryFileOfTheFolderIsInTheTable) {
  for (const auto& entry : fs::directory_iterator(bad_dir)) {
    if (entry.path().extension() != ".kz") continue;
    bool found = false;
    for (const BadCase& c : bad_cases) found = found || entry.path().filename() == c.archive;
    EXPECT_TRUE(found) << entry.path().filename() << " has no row in the table";
  }
}

}  // namespace
