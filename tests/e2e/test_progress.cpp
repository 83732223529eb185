// The progress line on a terminal that reports no size (a pseudo-terminal
// whose window is 0 x 0, as one nobody sized is): a file that takes more
// than a second shows it while it is coded, creating, testing, comparing
// and extracting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

struct TerminalRun {
  int status = -1;
  std::string shown;  // everything written to the terminal
  double seconds = 0;
};

// Runs kelzo with args in dir, its three standard streams on a fresh
// pseudo-terminal of 0 x 0, and collects what it writes there.
TerminalRun run_on_terminal(const fs::path& dir, const std::vector<std::string>& args) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  const std::string slave = ::ptsname(master);
  const winsize none{};
  ::ioctl(master, TIOCSWINSZ, &none);
  // Everything the child needs, made before it forks.
  std::vector<std::string> words{KELZO_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string term = "TERM=xterm", tz = "TZ=UTC";
  char* envp[] = {term.data(), tz.data(), nullptr};
  const std::string cwd = dir.string();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int fd = ::open(slave.c_str(), O_RDWR);  // the session's terminal
    if (fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (fd > 2) ::close(fd);
    ::close(master);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.shown.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the child and every copy of the terminal are gone
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ::close(master);
  return run;
}

TEST(Progress, ShownOnATerminalOfNoSize) {
  ScratchDir dir;
  write_file(dir / "big.txt", sample(3, 1200000));
  fs::create_directories(dir / "out");
  struct Step {
    const char* what;
    std::vector<std::string> args;
  };
  const Step steps[] = {
      {"create", {"-4", "big.kz", "big.txt"}},
      {"test", {"-t", "big.kz"}},
      {"compare", {"big.kz"}},
      {"extract", {"-C", "out", "big.kz"}},
      {"create, quiet", {"-q", "-4", "quiet.kz", "big.txt"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const TerminalRun run = run_on_terminal(dir.path(), step.args);
    ASSERT_EQ(run.status, 0) << run.shown;
    // The line is drawn once a quarter of a second has gone; a run of more
    // than a second must have shown it, at the terminal's bottom row (24 of
    // a terminal taken as 80 x 24) when the per-file lines share it, and
    // before the statistics line.
    if (run.seconds < 1.0) continue;
    const std::size_t line = run.shown.find(" elapsed");
    ASSERT_NE(line, std::string::npos) << run.seconds << " s: " << run.shown.substr(0, 400);
    EXPECT_LT(line, run.shown.find(" bpc)")) << run.shown.substr(0, 400);
    if (std::string(step.what) != "create, quiet") {
      EXPECT_NE(run.shown.find("\033[24;1H"), std::string::npos) << run.shown.substr(0, 400);
    }
  }
  EXPECT_EQ(read_file(dir / "out/big.txt"), read_file(dir / "big.txt"));
}

}  // namespace
