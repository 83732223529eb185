// The driver's failure paths through the program: what each prints, the exit
// status, and what is left on disk. The rules: a fatal problem ends the run
// with status 1 after one line on standard error; a problem with the
// dictionary file is only a warning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run_util.h"

using namespace kelzo_test;

namespace {

std::string header_of(const std::string& archive) { return archive.substr(0, archive.find('\x1A')); }

}  // namespace

// File sizes of 2^31 or more no longer end the run: they make segments
// below that limit (tests/e2e/test_segments.cpp, with the limit lowered).
// What is refused is only what cannot be stored: a file to be cut into
// pieces whose piece names the header cannot hold, named in the message;
// the other files are stored.
TEST(DriverErrors, AFileWhosePieceNamesDoNotFitIsNotStored) {
  ScratchDir dir;
  const std::string long_name = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(86, 'n') + ".tar";
  write_file(dir / long_name, std::string(3000, 'x'));
  write_file(dir / "a.tar", "abc");
  RunResult r = run_kelzo(dir.path(), "--segment-limit=1K -0 x.kz a.tar " + long_name);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, long_name + ": name too long for the archive header when stored in pieces, not stored\n");
  EXPECT_EQ(header_of(read_file(dir / "x.kz")), "kelzo -0\r\n3\ta.tar\r\n");
}

// A level's tables that cannot be had end the run with "Out of memory",
// creating or extracting, and leave nothing behind: under a limit on the
// address space, level 9's gigabyte tables cannot even be mapped.
TEST(DriverErrors, TablesThatCannotBeMappedEndTheRunOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings need the address space";
#endif
  ScratchDir dir;
  write_file(dir / "a.txt", "some words to archive, some words to extract\n");
  ASSERT_EQ(run_kelzo(dir.path(), "-9 fits.kz a.txt").status, 0);
  fs::create_directories(dir / "out");
  fs::copy_file(dir / "fits.kz", dir / "out/fits.kz");
  const std::string limit = "ulimit -v 800000;";  // KiB: below level 9's 2.9 GiB of tables
  struct Case {
    const char* what;
    fs::path where;
    std::string args;
    fs::path absent;
  } cases[] = {
      {"creating", dir.path(), "-9 x.kz a.txt", dir / "x.kz"},
      {"extracting", dir / "out", "fits.kz", dir / "out/a.txt"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_kelzo(c.where, c.args, nullptr, limit);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "Out of memory\n") << c.what;
    EXPECT_FALSE(fs::exists(c.absent)) << c.what;
  }
}

TEST(DriverErrors, ArchiveThatCannotBeCreated) {
  ScratchDir dir;
  write_file(dir / "a.tar", "abc");
  struct Case {
    std::string archive, err;
  } cases[] = {
      {"missing/x.kz", "missing/x.kz: No such file or directory\n"},
      {"a.tar/x.kz", "a.tar/x.kz: Not a directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_kelzo(dir.path(), "-0 " + shell_quote(c.archive) + " a.tar");
    EXPECT_EQ(r.status, 1) << c.archive;
    EXPECT_EQ(r.err, c.err) << c.archive;
    EXPECT_EQ(r.out, "") << c.archive;
  }
  // A directory under the archive's name is neither read nor replaced.
  fs::create_directories(dir / "d.kz");
  RunResult r = run_kelzo(dir.path(), "-0 d.kz a.tar");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d.kz: Is a directory\n");
}

// The dictionary file cannot replace a directory of its name: the run warns
// with the system's reason and carries on.
TEST(DriverErrors, DictionaryFileThatCannotBeWrittenIsAWarning) {
  ScratchDir dir;
  fs::create_directories(dir / "temp_ZOLB_dict1.dic");
  write_file(dir / "a.tar", "abc");
  RunResult r = run_kelzo(dir.path(), "-0 x.kz a.tar");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: cannot write the dictionary file ./temp_ZOLB_dict1.dic: Is a directory\n");
  EXPECT_EQ(header_of(read_file(dir / "x.kz")), "kelzo -0\r\n3\ta.tar\r\n");
  EXPECT_TRUE(fs::is_directory(dir / "temp_ZOLB_dict1.dic"));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("temp_ZOLB_dict1.dic."), std::string::npos)
        << "temporary dictionary left behind: " << entry.path();
}

// Standard output is checked when the run ends: output lost to a full device
// makes the run fail, creating and extracting alike, while the archive and
// the extracted file are still complete.
TEST(DriverErrors, FailingStandardOutputEndsWithStatusOne) {
  ScratchDir dir;
  std::string data(50000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
  write_file(dir / "a.tar", data);
  const std::string full_message = "kelzo: write error on standard output: No space left on device\n";
  RunResult r = run_kelzo(dir.path(), "-0 x.kz a.tar", nullptr, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, full_message);
  fs::remove(dir / "a.tar");
  r = run_kelzo(dir.path(), "x.kz", nullptr, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, full_message);
  EXPECT_EQ(read_file(dir / "a.tar"), data);
  // The usage text too.
  r = run_kelzo(dir.path(), "", nullptr, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, full_message);
}
