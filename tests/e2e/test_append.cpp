// --append on the built executable: new segments at an archive's end, the
// last copy of a name winning, the level taken from the last segment, an
// archive that a failure, a signal or a kill during an append leaves holding
// exactly what it held before, a damaged last segment refused rather than
// cut off, and appends started together each landing whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

// Extracts archive into a fresh out/ below dir and returns the run.
RunResult extract(const fs::path& dir, const std::string& archive, const std::string& names = "") {
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  return run_kelzo(dir, (names.empty() ? "-C out " : "-x -C out ") + archive + names);
}

// The level digits of the segments' magic lines, in order.
std::string segment_levels(const std::string& archive) {
  std::string levels;
  for (std::size_t at = archive.find("kelzo -"); at != std::string::npos; at = archive.find("kelzo -", at + 1))
    if (at == 0 || (at >= 8 && archive.compare(at - 8, 8, "KZTRAILR") == 0)) levels += archive[at + 7];
  return levels;
}

}  // namespace

TEST(Append, TwiceThenExtractionGivesTheLastCopies) {
  ScratchDir dir;
  write_file(dir / "a.txt", "first a\n");
  write_file(dir / "b.txt", sample(1, 5000));
  ASSERT_EQ(run_kelzo(dir.path(), "-2 x.kz a.txt b.txt").status, 0);
  write_file(dir / "a.txt", "second a, longer\n");
  write_file(dir / "c.txt", sample(2, 3000));
  RunResult r = run_kelzo(dir.path(), "--append x.kz a.txt c.txt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  write_file(dir / "a.txt", "third\n");
  ASSERT_EQ(run_kelzo(dir.path(), "--append -0 x.kz a.txt").status, 0);
  const std::string archive = read_file(dir / "x.kz");
  EXPECT_EQ(segment_levels(archive), "220");

  r = extract(dir.path(), "x.kz");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "out/a.txt"), "third\n");
  EXPECT_EQ(read_file(dir / "out/b.txt"), sample(1, 5000));
  EXPECT_EQ(read_file(dir / "out/c.txt"), sample(2, 3000));
  // The earlier copies are passed over in silence: one line per name.
  EXPECT_EQ(r.out.find("a.txt"), r.out.rfind("a.txt")) << r.out;
  // Selected by name, too.
  r = extract(dir.path(), "x.kz", " a.txt");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir / "out/a.txt"), "third\n");
  EXPECT_FALSE(fs::exists(dir / "out/b.txt"));

  r = run_kelzo(dir.path(), "-l x.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a.txt  (3 copies)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  b.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 files, levels 2, 0, "), std::string::npos) << r.out;
  EXPECT_EQ(run_kelzo(dir.path(), "-t x.kz").status, 0);
}

TEST(Append, WithoutALevelTakesTheLastSegments) {
  ScratchDir dir;
  write_file(dir / "a.txt", sample(3, 2000));
  ASSERT_EQ(run_kelzo(dir.path(), "-6 x.kz a.txt").status, 0);
  ASSERT_EQ(run_kelzo(dir.path(), "--append -1 x.kz a.txt").status, 0);
  ASSERT_EQ(run_kelzo(dir.path(), "--append x.kz a.txt").status, 0);
  EXPECT_EQ(segment_levels(read_file(dir / "x.kz")), "611");
}

// A last segment that was complete and has been damaged since (a bit
// flipped in its header or anywhere in its trailer) is refused, the archive
// left byte for byte as it was; a tail with no trailer's marker at its end
// (an append that did not finish, after intact segments, new ones included)
// is cut off and the append goes on.
TEST(Append, ADamagedLastSegmentIsRefusedAnUnfinishedOneCutOff) {
  ScratchDir dir;
  write_file(dir / "a.txt", sample(11, 3000));
  write_file(dir / "b.txt", sample(12, 3000));
  write_file(dir / "c.txt", sample(13, 3000));
  write_file(dir / "d.txt", "d\n");
  ASSERT_EQ(run_kelzo(dir.path(), "-1 x.kz a.txt").status, 0);
  ASSERT_EQ(run_kelzo(dir.path(), "--append x.kz b.txt").status, 0);
  const std::string two = read_file(dir / "x.kz");
  ASSERT_EQ(run_kelzo(dir.path(), "--append x.kz c.txt").status, 0);
  const std::string three = read_file(dir / "x.kz");
  const std::size_t second = two.find("KZTRAILR") + 8;
  const std::size_t third = three.rfind("KZTRAILR", two.size() - 1) + 8;
  ASSERT_EQ(third, two.size());

  const std::string trailer = "(its trailer does not hold)";
  const struct {
    const char* region;
    std::size_t at;  // the byte of two whose lowest bit is flipped
    std::string detail;
  } flips[] = {
      {"header", two.find("b.txt", second), "(its header does not match its trailer)"},
      {"trailer body", two.rfind("KZTR", two.size() - 9) + 10, trailer},
      {"trailer length", two.size() - 17, trailer},
      {"trailer checksum", two.size() - 12, trailer},
      {"marker", two.size() - 3, trailer},
  };
  for (const auto& c : flips) {
    SCOPED_TRACE(c.region);
    std::string damaged = two;
    damaged[c.at] ^= 1;
    write_file(dir / "x.kz", damaged);
    RunResult r = run_kelzo(dir.path(), "--append x.kz d.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("x.kz: segment 2 of 2 is damaged " + c.detail + "; nothing appended (kelzo -x "), 0u)
        << r.err;
    EXPECT_TRUE(read_file(dir / "x.kz") == damaged);
  }
  // What the refusal says of a damaged trailer holds: the segment's bytes
  // alone give its files.
  std::string damaged = two;
  damaged[two.size() - 12] ^= 1;
  write_file(dir / "x.kz", damaged);
  const std::string refused = run_kelzo(dir.path(), "--append x.kz d.txt").err;
  EXPECT_NE(refused.find("from offset " + std::to_string(second) + " on"), std::string::npos) << refused;
  write_file(dir / "seg.kz", damaged.substr(second));
  extract(dir.path(), "seg.kz");
  EXPECT_EQ(read_file(dir / "out/b.txt"), sample(12, 3000));

  const struct {
    const char* tail;
    std::size_t keep;  // bytes of three
  } cuts[] = {
      {"cut inside the last trailer", three.size() - 10},
      {"cut inside the last segment", third + (three.size() - third) / 2},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.tail);
    write_file(dir / "x.kz", three.substr(0, c.keep));
    RunResult r = run_kelzo(dir.path(), "--append x.kz d.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "x.kz: " + std::to_string(c.keep - third) +
                         " bytes at its end are no intact segment (an append that did not finish); cut off\n");
    EXPECT_TRUE(read_file(dir / "x.kz").substr(0, third) == two);
    r = extract(dir.path(), "x.kz");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out/b.txt"), sample(12, 3000));
    EXPECT_EQ(read_file(dir / "out/d.txt"), "d\n");
    EXPECT_FALSE(fs::exists(dir / "out/c.txt"));
  }
}

// What cannot take new segments is refused, naming why, and left as it was.
TEST(Append, RefusesWhatIsNoIntactArchiveAndChangesNothing) {
  ScratchDir dir;
  write_file(dir / "a.txt", sample(4, 3000));
  ASSERT_EQ(run_kelzo(dir.path(), "-1 good.kz a.txt").status, 0);
  ASSERT_EQ(run_kelzo(dir.path(), "--append good.kz a.txt").status, 0);
  const std::string good = read_file(dir / "good.kz");
  // The first segment's trailer damaged: only the last may be unfinished.
  std::string damaged = good;
  damaged[damaged.find("KZTR") + 30] ^= 0x40;
  write_file(dir / "damaged.kz", damaged);
  write_file(dir / "text.kz", "not an archive\n");
  write_file(dir / "empty.kz", "");
  write_file(dir / "cut.kz", good.substr(0, good.find("KZTRAILR") + 4));
  fs::create_directories(dir / "dir.kz");
  fs::remove(dir / "temp_ZOLB_dict1.dic");
  const struct {
    const char* archive;
    const char* says;
  } cases[] = {
      {"damaged.kz", "damaged.kz: segment 1 of 2 is damaged; nothing appended"},
      {"text.kz", "text.kz: not a kelzo archive with an intact trailer; nothing appended"},
      {"empty.kz", "empty.kz: empty, not a kelzo archive; nothing appended"},
      {"cut.kz", "cut.kz: not a kelzo archive with an intact trailer; nothing appended"},
      {"dir.kz", "dir.kz: Is a directory"},
      {"missing.kz", "missing.kz: No such file or directory"},
      {"-", "--append needs an archive file, not -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const bool is_file = fs::is_regular_file(dir / c.archive);
    const std::string before = is_file ? read_file(dir / c.archive) : "";
    RunResult r = run_kelzo(dir.path(), std::string("--append ") + c.archive + " a.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (is_file) {
      EXPECT_TRUE(read_file(dir / c.archive) == before);
    }
    EXPECT_EQ(fs::exists(dir / "missing.kz"), false);
  }
  EXPECT_FALSE(fs::exists(dir / "temp_ZOLB_dict1.dic"));
}

// A write that cannot go on in the middle of the append, by a signal the run
// catches (SIGXFSZ past ulimit -f) or by a failed write (the signal
// ignored): the archive is cut back, byte for byte as it was.
TEST(Append, AFailedWriteLeavesTheArchiveAsItWas) {
  ScratchDir dir;
  write_file(dir / "old.bin", sample(5, 200000));
  write_file(dir / "new.bin", sample(6, 40000));
  ASSERT_EQ(run_kelzo(dir.path(), "-0 x.kz old.bin").status, 0);
  const std::string before = read_file(dir / "x.kz");
  // 400 blocks of 512 bytes: room for the new segment's temporary, not for
  // the archive with it.
  for (const char* prefix : {"ulimit -f 400;", "trap '' XFSZ; ulimit -f 400;"}) {
    SCOPED_TRACE(prefix);
    RunResult r = run_kelzo(dir.path(), "--append x.kz new.bin", nullptr, prefix);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(read_file(dir / "x.kz") == before);
  }
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"new.bin", "old.bin", "temp_ZOLB_dict1.dic", "x.kz"}));
}

// An append that did not finish leaves a prefix of its bytes: the archive
// still gives exactly the files it held, the tail is reported, and the next
// append cuts it off.
TEST(Append, AnUnfinishedTailIsPassedOverAndCutOffByTheNextAppend) {
  ScratchDir dir;
  write_file(dir / "a.txt", sample(7, 4000));
  ASSERT_EQ(run_kelzo(dir.path(), "-2 x.kz a.txt").status, 0);
  const std::string old_archive = read_file(dir / "x.kz");
  write_file(dir / "b.txt", sample(8, 4000));
  ASSERT_EQ(run_kelzo(dir.path(), "--append x.kz a.txt b.txt").status, 0);
  const std::string full = read_file(dir / "x.kz");
  const std::size_t added = full.size() - old_archive.size();
  for (std::size_t keep : {std::size_t{1}, std::size_t{12}, added / 2, added - 1}) {
    SCOPED_TRACE(keep);
    write_file(dir / "x.kz", full.substr(0, old_archive.size() + keep));
    const std::string tail = "x.kz (segment 2 of 2): no intact segment at the archive's end";
    RunResult r = extract(dir.path(), "x.kz");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(tail), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "out/a.txt"), sample(7, 4000));
    EXPECT_FALSE(fs::exists(dir / "out/b.txt"));
    // Listed as it was, with times and modes: only the first segment's file.
    r = run_kelzo(dir.path(), "-l x.kz");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(tail), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Modified"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  1 file, level 2, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("b.txt"), std::string::npos) << r.out;
    r = run_kelzo(dir.path(), "--append x.kz b.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "x.kz: " + std::to_string(keep) +
                         " bytes at its end are no intact segment (an append that did not finish); cut off\n");
    EXPECT_EQ(read_file(dir / "x.kz").substr(0, old_archive.size()), old_archive);
    r = extract(dir.path(), "x.kz");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out/b.txt"), sample(8, 4000));
  }
}

// Runs "kelzo --append -q -0 x.kz new.bin" in dir and sends it signal once
// x.kz has grown to at least size bytes (at once when it finished first);
// returns the shell's status for the run. (A job the shell starts in the
// background has SIGINT ignored, which kelzo keeps, as after nohup: env
// gives it back its default.)
int signal_when_grown(const fs::path& dir, const std::string& signal, std::size_t size) {
  const std::string script =
      "cd " + shell_quote(dir.string()) + " && { env --default-signal=INT " + shell_quote(KELZO_BINARY) +
      " --append -q -0 x.kz new.bin >/dev/null 2>&1 </dev/null & p=$!; i=0; "
      "while [ \"$(stat -c %s x.kz)\" -lt " + std::to_string(size) +
      " ] && [ $i -lt 20000 ]; do i=$((i+1)); done; kill -" + signal + " $p 2>/dev/null; wait $p; } 2>/dev/null";
  const int raw = std::system(("/bin/sh -c " + shell_quote(script)).c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Signals at moments of a real append: while it codes (by time) and while it
// writes the archive (once the archive has grown). SIGINT and SIGTERM leave
// the archive byte for byte as it was, or, when the run finished first, with
// its new segments; after SIGKILL the files stored before extract exactly,
// and the next append goes on from the intact part.
TEST(Append, SignalsAndKillsAtAnyMomentKeepWhatWasStored) {
  ScratchDir dir;
  write_file(dir / "old.txt", sample(9, 20000));
  write_file(dir / "new.txt", sample(10, 1500000));
  // Incompressible at level 0, written in several blocks.
  std::string noise(6 << 20, '\0');
  uint64_t x = 88172645463325252u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  write_file(dir / "new.bin", noise);
  ASSERT_EQ(run_kelzo(dir.path(), "-1 x.kz old.txt").status, 0);
  const std::string before = read_file(dir / "x.kz");
  // What the polled append makes when no signal comes: a signal that lands
  // after it has made the archive whole, before the process ends, leaves it
  // so (with the signal's status).
  ASSERT_EQ(run_kelzo(dir.path(), "--append -q -0 x.kz new.bin").status, 0);
  const std::string appended = read_file(dir / "x.kz");
  write_file(dir / "x.kz", before);
  auto check = [&](const std::string& signal, int status) {
    const std::string after = read_file(dir / "x.kz");
    if (status == 0) {
      EXPECT_EQ(after.substr(0, before.size()), before);
    } else if (signal != "KILL") {
      EXPECT_TRUE(after == before || after == appended) << after.size() << " bytes, not " << before.size();
    }
    RunResult x = extract(dir.path(), "x.kz", " old.txt");
    EXPECT_EQ(read_file(dir / "out/old.txt"), sample(9, 20000)) << x.err;
    RunResult again = run_kelzo(dir.path(), "--append -q x.kz old.txt");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir / "x.kz").substr(0, before.size()), before);
    EXPECT_EQ(run_kelzo(dir.path(), "-t -q x.kz").status, 0);
    write_file(dir / "x.kz", before);
  };
  const struct {
    const char* signal;
    const char* delay;
  } timed[] = {{"INT", "0.05"}, {"TERM", "0.3"}, {"KILL", "0.1"}, {"KILL", "0.4"}};
  for (const auto& c : timed) {
    SCOPED_TRACE(std::string(c.signal) + " after " + c.delay + " s");
    RunResult r = run_kelzo(dir.path(), "--append -1 x.kz new.txt", nullptr,
                            std::string("timeout -s ") + c.signal + " " + c.delay);
    check(c.signal, r.status);
  }
  const struct {
    const char* signal;
    std::size_t grown;
  } polled[] = {{"INT", 1}, {"TERM", 3 << 20}, {"KILL", 1}, {"KILL", 2 << 20}, {"KILL", 5 << 20}};
  int hit = 0;  // runs the signal ended before they finished
  for (const auto& c : polled) {
    SCOPED_TRACE(std::string(c.signal) + " once grown by " + std::to_string(c.grown));
    const int status = signal_when_grown(dir.path(), c.signal, before.size() + c.grown);
    hit += status > 128;
    check(c.signal, status);
  }
  EXPECT_GT(hit, 0);
}

// Starts "kelzo --append -q -0 x.kz name" in dir (under hang_guard: a run
// that never got the lock would wait for good), its messages to name.err;
// the process id of the shell that runs it, or -1.
pid_t start_append(const fs::path& dir, const std::string& name) {
  const std::string err = name + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {"/bin/sh", "-c",
                                   hang_guard + " " + shell_quote(KELZO_BINARY) + " --append -q -0 x.kz " + name};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Two appends to one archive started at the same moment, many times over:
// the second waits for the first and appends after it, so each run that
// reports success has its file in the archive, and the archive stays whole.
TEST(Append, TwoAppendsStartedTogetherBothLandWhole) {
  ScratchDir dir;
  write_file(dir / "first.txt", "first\n");
  ASSERT_EQ(run_kelzo(dir.path(), "-0 x.kz first.txt").status, 0);
  constexpr int rounds = 60;
  const std::string waiting = "another run is appending to it; waiting for it to finish\n";
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
      const std::string name = "f" + std::to_string(round) + "_" + std::to_string(k);
      write_file(dir / name, name + "\n");
      pids[k] = start_append(dir.path(), name);
    }
    for (int k = 0; k < 2; ++k) {
      ASSERT_GT(pids[k], 0);
      int raw = 0;
      ASSERT_EQ(::waitpid(pids[k], &raw, 0), pids[k]);
      const std::string name = "f" + std::to_string(round) + "_" + std::to_string(k);
      const std::string err = read_file(dir / (name + ".err"));
      EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << err;
      EXPECT_TRUE(err.empty() || err == "x.kz: " + waiting) << err;
    }
  }
  RunResult r = run_kelzo(dir.path(), "-l x.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::to_string(2 * rounds + 1) + " files, level 0, "), std::string::npos) << r.out;
  EXPECT_EQ(run_kelzo(dir.path(), "-t -q x.kz").status, 0);
  r = extract(dir.path(), "x.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  for (int round = 0; round < rounds; ++round)
    for (int k = 0; k < 2; ++k) {
      const std::string name = "f" + std::to_string(round) + "_" + std::to_string(k);
      EXPECT_EQ(read_file(dir / ("out/" + name)), name + "\n") << name;
    }
}
