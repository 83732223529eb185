// Hostile archives, crafted in each test: extraction stays inside its
// directory whatever is planted there, refused names leave nothing behind,
// the work an archive can cause is bounded by its size, and nothing the
// archive controls reaches the terminal raw.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "run_util.h"

using namespace kelzo_test;
using namespace std::string_literals;

namespace {

// Runs are bounded: a hang fails the test instead of stalling the suite, and
// so does a runaway output, deterministically (dash counts the file-size
// limit in 512-byte blocks, so no file may grow past 4 MiB).
const std::string bounded = "ulimit -f 8192; " + hang_guard;

struct Stored {
  std::string name;
  std::string data;
};

// A level-0 archive of the given files, each stored with kind byte 0.
std::string store_archive(const std::vector<Stored>& files) {
  std::string header = "kelzo -0\r\n", data;
  for (const Stored& f : files) {
    header += std::to_string(f.data.size()) + "\t" + f.name + "\r\n";
    data += '\0' + f.data;
  }
  return header + '\x1A' + data;
}

// outer/work is where kelzo runs; outer/outside holds one file that no
// extraction may change or add to.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_);
    fs::create_directories(outside_);
    write_file(outside_ / "secret", "secret bytes");
  }
  RunResult extract(const std::string& archive) {
    write_file(work_ / "x.kz", archive);
    return run_kelzo(work_, "x.kz", nullptr, bounded);
  }
  // What the run left in work, without the archive and the dictionary.
  std::set<std::string> left() {
    std::set<std::string> names = tree(work_);
    names.erase("x.kz");
    names.erase("temp_ZOLB_dict1.dic");
    return names;
  }
  void expect_outside_untouched() {
    EXPECT_EQ(tree(outside_), std::set<std::string>{"secret"});
    EXPECT_EQ(read_file(outside_ / "secret"), "secret bytes");
  }

  ScratchDir outer_;
  fs::path work_ = outer_ / "work";
  fs::path outside_ = outer_ / "outside";
};

TEST_F(Hostile, NothingIsWrittenThroughASymlinkedParent) {
  fs::create_directory_symlink("../outside", work_ / "d");
  fs::create_directories(work_ / "p" / "q");
  fs::create_directory_symlink(outside_, work_ / "p" / "q" / "l");
  RunResult r = extract(store_archive({{"d/x", "1"},
                                       {"d/e/y", "2"},
                                       {"p/q/l/y", "3"},
                                       {"p/q/l/e/y", "4"},
                                       {"d/secret", "5"},
                                       {"safe.tar", "zz"}}));
  EXPECT_EQ(r.status, 1);
  expect_outside_untouched();
  EXPECT_EQ(r.err,
            unchecked_notice("x.kz") +
            "d/x: name leads through a symbolic link, not extracted\n"
            "d/e/y: name leads through a symbolic link, not extracted\n"
            "p/q/l/y: name leads through a symbolic link, not extracted\n"
            "p/q/l/e/y: name leads through a symbolic link, not extracted\n"
            "d/secret: name leads through a symbolic link, not extracted\n");
  EXPECT_NE(r.out.find("1\td/e/y: skipped    \n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(work_ / "safe.tar"), "zz");
  EXPECT_EQ(left(), (std::set<std::string>{"d", "p", "p/q", "p/q/l", "safe.tar"}));
}

TEST_F(Hostile, ThingsInTheWayAreReportedAndNeverOpened) {
  ASSERT_EQ(::mkfifo((work_ / "pipe").c_str(), 0644), 0);
  fs::create_symlink(outside_ / "secret", work_ / "link");
  fs::create_directories(work_ / "dir");
  RunResult r = extract(store_archive(
      {{"pipe", "p"}, {"link", "secret bytes!"}, {"dir", "d"}, {"ok.tar", "ok"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            unchecked_notice("x.kz") +
            "pipe: not a regular file, not compared\n"
            "link: a symbolic link is in the way, not compared\n"
            "dir: not a regular file, not compared\n");
  // The compare never reads through the link, so nothing of the file
  // outside is told.
  EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("13\tlink: skipped    \n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(work_ / "ok.tar"), "ok");
  expect_outside_untouched();
}

TEST_F(Hostile, RefusedNamesLeaveNothingBehindAndTheRestStillExtracts) {
  RunResult r = extract(store_archive({{"c/", "1"},
                                       {"x5/.", "2"},
                                       {"new/dir/", "3"},
                                       {"abc\0def"s, "4"},
                                       {"", "5"},
                                       {"a/../../up", "6"},
                                       {"ok.tar", "ok"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            unchecked_notice("x.kz") +
            "c/: name does not name a file, not extracted\n"
            "x5/.: name does not name a file, not extracted\n"
            "new/dir/: name does not name a file, not extracted\n"
            "abc?def: name holds a NUL byte, not extracted\n"
            "\"\": empty name, not extracted\n"
            "a/../../up: name leads outside the working directory, not extracted\n");
  EXPECT_NE(r.out.find("1\tabc?def: skipped    \n"), std::string::npos) << r.out;
  EXPECT_EQ(left(), std::set<std::string>{"ok.tar"});
  EXPECT_EQ(read_file(work_ / "ok.tar"), "ok");
  EXPECT_FALSE(fs::exists(outer_ / "up"));
}

// A run ended while it writes leaves nothing under the stored name, nor its
// temporary: killed by a signal (here the file-size limit's), or ended by the
// write error it gets when that signal is ignored, whose message names the
// file masked.
TEST_F(Hostile, AnInterruptedOrFailedExtractionLeavesNothingBehind) {
  // 512 KiB lets the dictionary file be written, not the stored file.
  write_file(work_ / "x.kz", store_archive({{"big\x1b[2J.tar", std::string(700000, 'b')}}));
  RunResult r = run_kelzo(work_, "x.kz", nullptr, "ulimit -f 1024;");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(fs::exists(work_ / "temp_ZOLB_dict1.dic"));
  EXPECT_TRUE(left().empty()) << *left().begin();
  r = run_kelzo(work_, "x.kz", nullptr, "trap '' XFSZ; ulimit -f 1024;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, unchecked_notice("x.kz") + "big?[2J.tar: File too large\n");
  EXPECT_TRUE(left().empty()) << *left().begin();
}

// An archive that claims far more than it holds: the decoding stops where
// the stored data ends, the file counts as damaged and is not left under its
// name. Without the bound these runs write gigabytes or take hours.
TEST_F(Hostile, WorkIsBoundedByTheArchiveForCraftedArchives) {
  const struct {
    const char* what;
    std::string archive;
    std::string name;
  } cases[] = {
      {"level 0, 28 bytes", "kelzo -0\r\n2000000000\tbig\r\n\x1A\0"s, "big"},
      {"level 1, 32 bytes", "kelzo -1\r\n2000000000\tbig\r\n\x1A\0\0\0\0\0"s, "big"},
      {"level 4, empty name", "kelzo -4\r\n2000000000\t\r\n\x1A\0\0\0\0\0\0"s, ""},
      {"level 4, then more files", "kelzo -4\r\n2000000000\tbig\r\n7\tnext\r\n\x1A\0\0\0\0\0\0"s,
       "big"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    for (const std::string& name : left()) fs::remove_all(work_ / name, ec);
    RunResult r = extract(c.archive);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_TRUE(left().empty()) << c.what << ": " << *left().begin();
    EXPECT_NE(r.err.find("x.kz: archive is truncated"), std::string::npos) << c.what << r.err;
    // Nothing came out of the archive, and the statistics line says so.
    EXPECT_NE(r.out.find("\n" + std::to_string(c.archive.size()) + " -> 0\n"), std::string::npos)
        << c.what << r.out;
    if (!c.name.empty()) {
      EXPECT_NE(r.err.find(c.name + ": damaged (its stored data ends early), not extracted\n"),
                std::string::npos)
          << c.what << r.err;
    }
  }
}

// Testing (-t) an archive whose data ends early says so for the file, with
// or without checksums to compare.
TEST_F(Hostile, TestingFindsDataThatEndsEarly) {
  write_file(work_ / "x.kz", "kelzo -0\r\n2000000000\tbig\r\n\x1A\0"s);
  RunResult r = run_kelzo(work_, "-t x.kz", nullptr, bounded);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("2000000000\tbig: damaged\n"), std::string::npos) << r.out;
  EXPECT_TRUE(left().empty());
}

// Real archives of every filter kind with a size in the header made far
// larger than what was stored.
TEST_F(Hostile, WorkIsBoundedByTheArchiveAtEveryLevelAndFilterKind) {
  ScratchDir src;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "the quick brown fox jumps over the lazy dog number " + std::to_string(i) + "\n";
  std::string exe = "MZ";
  for (int i = 0; i < 3000; ++i) exe += static_cast<char>(i % 5 == 0 ? 0xE8 : i & 0x3F);
  write_file(src / "notes.txt", text);
  write_file(src / "prog.exe", exe);
  write_file(src / "raw.tar", std::string(3000, 'r'));
  for (int level : {0, 1, 4}) {
    for (const char* name : {"notes.txt", "prog.exe", "raw.tar"}) {
      const std::string what = "level " + std::to_string(level) + " " + name;
      fs::remove(src / "a.kz");
      ASSERT_EQ(run_kelzo(src.path(), "-" + std::to_string(level) + " a.kz " + name).status, 0);
      std::string archive = read_file(src / "a.kz");
      const std::size_t tab = archive.find('\t');
      const std::size_t digits = archive.rfind('\n', tab) + 1;
      archive.replace(digits, tab - digits, "2000000000");
      // kelzo's own trailer finds the changed header before anything is decoded.
      RunResult r = extract(archive);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_NE(r.err.find("x.kz: header damaged"), std::string::npos) << what << "\n" << r.err;
      EXPECT_TRUE(left().empty()) << what << ": " << *left().begin();
      // Without it (as another writer makes archives), the decoding is bounded.
      const std::size_t tail = archive.size() - 20;
      std::size_t trailer_length = 0;
      for (int i = 0; i < 4; ++i) trailer_length = trailer_length << 8 | static_cast<unsigned char>(archive[tail + i]);
      archive.resize(archive.size() - trailer_length);
      r = extract(archive);
      EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
      EXPECT_NE(r.out.find(std::string(name) + ": damaged    \n"), std::string::npos)
          << what << "\n" << r.out;
      EXPECT_TRUE(left().empty()) << what << ": " << *left().begin();
    }
  }
}

TEST_F(Hostile, NothingTheArchiveControlsReachesTheTerminalRaw) {
  const std::string controls = "\x1b]0;owned\x07\x9b" "31m\xc2\x9b" "2J";
  fs::create_directory_symlink("../outside", work_ / "d");
  RunResult r = extract(store_archive({{"a" + controls, "1"},
                                       {"d/" + controls, "2"},
                                       {controls + "/", "3"},
                                       {controls + "\0"s, "4"}}));
  RunResult damaged = extract("kelzo -0\r\n9\t"s + controls + "\r\n\x1A\0abc"s);
  for (const RunResult* run : {&r, &damaged}) {
    for (const std::string* stream : {&run->out, &run->err}) {
      for (char bad : {'\x1b', '\x07', '\x9b'})
        EXPECT_EQ(stream->find(bad), std::string::npos) << *stream;
      EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos) << *stream;
    }
  }
  EXPECT_NE(r.err.find("d/?]0;owned??31m?2J: name leads through"), std::string::npos) << r.err;
  EXPECT_NE(damaged.err.find("?]0;owned??31m?2J: damaged"), std::string::npos) << damaged.err;
}

}  // namespace
