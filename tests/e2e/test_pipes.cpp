// Archives on the standard streams, -O, names on standard input and
// --overwrite, checked on the built executable through the shell's pipes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

// Runs script with bash in dir, $K naming kelzo; a pipeline fails when any
// command in it does.
RunResult run_script(const fs::path& dir, const std::string& script) {
  fs::path out = dir / ".stdout", err = dir / ".stderr";
  const std::string cmd = "cd " + shell_quote(dir.string()) + " && export K=" + shell_quote(KELZO_BINARY) +
                          " && " + hang_guard + " bash -o pipefail -c " + shell_quote(script) + " >" +
                          shell_quote(out.string()) + " 2>" + shell_quote(err.string()) + " </dev/null";
  RunResult r;
  const int raw = std::system(("/bin/sh -c " + shell_quote(cmd)).c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// one.tar and sub/two.tar, and named.kz, a level 1 archive of both made under its name.
void write_inputs(const fs::path& dir) {
  write_file(dir / "one.tar", "first file\n");
  write_file(dir / "sub/two.tar", "second\n");
  RunResult r = run_kelzo(dir, "-q -1 named.kz one.tar sub/two.tar");
  ASSERT_EQ(r.status, 0) << r.err;
  fs::remove(dir / "temp_ZOLB_dict1.dic");
}

// The files of dir less the fixtures and the dictionary file.
std::set<std::string> made(const fs::path& dir) {
  std::set<std::string> names = tree(dir);
  for (const char* f : {"one.tar", "sub", "sub/two.tar", "named.kz", "temp_ZOLB_dict1.dic"}) names.erase(f);
  return names;
}

struct Case {
  const char* what;
  const char* script;
  int status;
  std::vector<const char*> out_has;  // standard output holds each
  std::vector<const char*> err_has;  // standard error holds each
  std::set<std::string> made;        // files the run leaves, beside the fixtures
};

}  // namespace

TEST(Pipes, ArchivesAndFilesThroughPipes) {
  const Case cases[] = {
      {"created on standard output: the bytes of a named archive, the lines on standard error",
       "$K -1 - one.tar sub/two.tar > a.kz && cmp a.kz named.kz", 0, {},
       {"11\tone.tar: ", "7\tsub/two.tar: ", "18 -> "}, {"a.kz"}},
      {"created into a pipe and tested from it", "$K -1 - one.tar sub/two.tar | $K -t -", 0,
       {"11\tone.tar: ok\n7\tsub/two.tar: ok\n"}, {}, {}},
      {"extracted from a pipe", "mkdir out && cat named.kz | $K -x -C out - && cat out/one.tar out/sub/two.tar", 0,
       {"11\tone.tar: extracted  \n", "first file\nsecond\n"}, {},
       {"out", "out/one.tar", "out/sub", "out/sub/two.tar"}},
      {"listed from a pipe", "cat named.kz | $K -l -q -", 0, {"18  2 files, level 1, "}, {}, {}},
      {"one file to standard output", "$K -O named.kz one.tar | cmp - one.tar", 0, {},
       {"11\tone.tar: extracted"}, {}},
      {"selected by a wildcard, from a pipe, to standard output", "cat named.kz | $K -O - 'sub/*'",
       0, {"second\n"}, {}, {}},
      {"every file to standard output, in storage order, quiet", "$K -qO named.kz > all && cat all",
       0, {"first file\nsecond\n"}, {}, {"all"}},
      {"names separated by NUL bytes",
       "printf 'one.tar\\0sub/two.tar' | $K -q --null -0 n.kz && $K -l n.kz", 0,
       {"        11  ", "one.tar\n", "sub/two.tar\n"}, {}, {"n.kz"}},
      {"-- then - : an archive on standard output", "$K -q -- - one.tar | $K -t -", 0,
       {"11\tone.tar: ok\n"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_inputs(dir.path());
    const RunResult r = run_script(dir.path(), c.script);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const char* s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    for (const char* s : c.err_has) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    EXPECT_EQ(made(dir.path()), c.made);
  }
}

// A piped archive is checked as a named one is; -O lets no unchecked byte
// through; and the runs that cannot do what they are asked write nothing.
TEST(Pipes, ChecksAndRefusals) {
  ScratchDir fixture;
  write_inputs(fixture.path());
  // Level 0: the stored bytes follow the header, "first file\n" first.
  ASSERT_EQ(run_kelzo(fixture.path(), "-q -0 plain.kz one.tar sub/two.tar").status, 0);
  std::string bad = read_file(fixture / "plain.kz");
  bad[bad.find("first file") + 2] ^= 0x20;
  const std::string bad_archive = bad;

  const Case cases[] = {
      {"a damaged file from a pipe is not extracted", "mkdir out && cat bad.kz | $K -x -C out -", 1, {},
       {"one.tar: damaged (its checksum does not hold), not extracted"},
       {"out", "out/sub", "out/sub/two.tar"}},
      {"-O writes only the files whose checksum held", "$K -O bad.kz", 1, {}, {"one.tar: damaged"}, {}},
      {"not an archive on standard input", "echo junk | $K -x -", 1, {}, {"-: not a kelzo file"}, {}},
      {"names from standard input for an archive on standard output",
       "printf 'one.tar\\n' | $K -4 - > a.kz", 1, {},
       {"kelzo: an archive written to standard output takes the names of its files from the command "
        "line"},
       {"a.kz"}},
      {"nothing to store, on standard output", "$K -4 - missing.tar > a.kz", 1, {},
       {"-: no file to store, no archive created"}, {"a.kz"}},
      {"standard output that cannot take the archive", "$K -0 - one.tar > /dev/full", 1, {},
       {"standard output: No space left on device"}, {}},
      {"no names at all: the typo that meant an extraction", "$K s1.kzz < /dev/null", 1, {},
       {"s1.kzz: no file names given, no archive created"}, {}},
      {"data piped in where names are read", "printf 'one.tar\\n\\0\\0\\0ustar' | $K -4 t.kz", 1, {},
       {"kelzo: standard input holds a NUL byte"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_inputs(dir.path());
    write_file(dir / "bad.kz", bad_archive);
    const RunResult r = run_script(dir.path(), c.script);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const char* s : c.err_has) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    std::set<std::string> left = made(dir.path());
    left.erase("bad.kz");
    EXPECT_EQ(left, c.made);
    if (c.made.count("a.kz") != 0) {
      EXPECT_EQ(read_file(dir / "a.kz"), "") << "only the shell made it";
    }
    if (std::string(c.script).find("-O") != std::string::npos) {
      EXPECT_EQ(r.out, "second\n");
    }
  }
}

namespace {

// Runs kelzo in dir with standard input or output (which_fd) on a
// pseudo-terminal; returns the status.
int run_with_terminal_on(int which_fd, const fs::path& dir, const std::vector<std::string>& args) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(slave, which_fd);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, which_fd == 0 ? 1 : 0);
    ::dup2(null_fd, 2);
    std::vector<char*> argv;
    std::string binary = KELZO_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(slave);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  ::close(master);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

TEST(Pipes, NoArchiveToOrFromATerminal) {
  ScratchDir dir;
  write_inputs(dir.path());
  EXPECT_EQ(run_with_terminal_on(1, dir.path(), {"-0", "-", "one.tar"}), 1);
  EXPECT_EQ(run_with_terminal_on(0, dir.path(), {"-t", "-"}), 1);
  EXPECT_EQ(run_with_terminal_on(0, dir.path(), {"-l", "-"}), 1);
  EXPECT_TRUE(made(dir.path()).empty());
}

// --overwrite: an existing file is replaced by a new one that has passed its
// checksum, never written into; one whose stored copy is damaged stays, and
// a symbolic link in the way is neither followed nor replaced.
TEST(Pipes, OverwriteReplacesOnlyWithACheckedCopy) {
  ScratchDir dir;
  write_inputs(dir.path());
  ASSERT_EQ(run_kelzo(dir.path(), "-q -0 plain.kz one.tar sub/two.tar").status, 0);
  std::string bad = read_file(dir / "plain.kz");
  bad[bad.find("first file") + 2] ^= 0x20;
  write_file(dir / "bad.kz", bad);

  // one.tar is a second name of kept: replacing it must leave kept as it is.
  write_file(dir / "kept", "old");
  fs::remove(dir / "one.tar");
  fs::create_hard_link(dir / "kept", dir / "one.tar");
  RunResult r = run_kelzo(dir.path(), "--overwrite named.kz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "one.tar"), "first file\n");
  EXPECT_EQ(read_file(dir / "sub/two.tar"), "second\n");
  EXPECT_EQ(read_file(dir / "kept"), "old") << "a new file took the name; the old one was not written into";

  write_file(dir / "one.tar", "someone else's");
  r = run_kelzo(dir.path(), "--overwrite bad.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "one.tar"), "someone else's");
  EXPECT_EQ(read_file(dir / "sub/two.tar"), "second\n");

  fs::remove(dir / "one.tar");
  fs::create_symlink("kept", dir / "one.tar");
  r = run_kelzo(dir.path(), "--overwrite named.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("one.tar: a symbolic link is in the way"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "one.tar"));
  EXPECT_EQ(read_file(dir / "kept"), "old");
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".kelzo-", 0), std::string::npos) << e.path();
}
