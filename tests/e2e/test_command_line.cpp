// The command line, the archive layout at level 0 and the per-file messages,
// checked on the built executable in scratch directories.
#include <gtest/gtest.h>

#include <string>

#include "run_util.h"

using namespace kelzo_test;

namespace {

const std::string usage_text =
    "\n"
    "To compress:\n"
    "  kelzo -level archive files... (archive will be created)\n"
    "or (Windows):\n"
    "  dir/b | kelzo archive  (file names read from input)\n"
    "\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
    "level -4 is default\n"
    "\n"
    "To extract or compare:\n"
    "  kelzo archive  (extracts to stored names)\n"
    "\n"
    "To view contents: more < archive\n"
    "\n";

const std::string dictionary_name = "temp_ZOLB_dict1.dic";

// "<in> -> <out>" of the statistics line, without the figures that follow
// when the run took a millisecond or more.
std::string statistics_prefix(const std::string& out) {
  std::size_t last_line = out.rfind('\n', out.size() - 2);
  std::string line = out.substr(last_line == std::string::npos ? 0 : last_line + 1);
  return line.substr(0, line.find_first_of(" (\n", line.find(" -> ") + 4));
}

// The output before the statistics line.
std::string body(const std::string& out) {
  std::size_t last_line = out.rfind('\n', out.size() - 2);
  return last_line == std::string::npos ? std::string() : out.substr(0, last_line + 1);
}

std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 5)) & 255);
  return s;
}

}  // namespace

TEST(CommandLine, NoArgumentsPrintsUsageAndWritesNothing) {
  ScratchDir dir;
  RunResult r = run_kelzo(dir.path(), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CommandLine, LevelOptionWithoutArchivePrintsUsage) {
  ScratchDir dir;
  RunResult r = run_kelzo(dir.path(), "-3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CommandLine, BadLevelOptions) {
  struct Case {
    std::string arg, message;
  } cases[] = {
      {"-", "Bad option -  (use -0 to -9)\n"},
      {"-y", "Bad option -y (use -0 to -9)\n"},
      {"-a5", "Bad option -a (use -0 to -9)\n"},
      {"--", "Bad option -- (use -0 to -9)\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    RunResult r = run_kelzo(dir.path(), shell_quote(c.arg) + " a.kz f");
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.err, c.message) << c.arg;
    EXPECT_EQ(r.out, "") << c.arg;
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.arg;
  }
}

TEST(CommandLine, OnlyTheFirstOptionCharacterCounts) {
  ScratchDir dir;
  write_file(dir / "a.tar", "abc");
  RunResult r = run_kelzo(dir.path(), "-5xyz a.kz a.tar");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "a.kz").substr(0, 10), "kelzo -5\r\n");
}

TEST(CommandLine, DictionaryFileIsWrittenByEveryRunThatCreatesOrExtracts) {
  ScratchDir dir;
  write_file(dir / "a.tar", "abc");
  RunResult r = run_kelzo(dir.path(), "-0 a.kz a.tar");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string dict = read_file(dir / dictionary_name);
  EXPECT_EQ(dict.substr(0, 18), "80000\n\n\n\n\n\n\n\n\n\n\n\n\n");
  EXPECT_EQ(dict, read_file(fs::path(KELZO_BINARY).parent_path() / dictionary_name));
  // A symbolic link under the dictionary's name is replaced, not written through.
  fs::remove(dir / dictionary_name);
  write_file(dir / "victim", "keep");
  fs::create_symlink("victim", dir / dictionary_name);
  r = run_kelzo(dir.path(), "a.kz");
  EXPECT_EQ(read_file(dir / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / dictionary_name));
  // Listing and testing write nothing.
  fs::remove(dir / dictionary_name);
  for (const char* args : {"-l a.kz", "-t a.kz"}) {
    r = run_kelzo(dir.path(), args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir / dictionary_name)) << args;
  }
}

TEST(StoreMode, ArchiveLayoutAndStorageOrder) {
  ScratchDir dir;
  write_file(dir / "b.tar", "hello");
  write_file(dir / "a.dbf", "");
  write_file(dir / "c.tar", pattern_bytes(300, 1));
  RunResult r = run_kelzo(dir.path(), "-0 x.kz b.tar a.dbf c.tar missing.tar b.tar");
  EXPECT_EQ(r.status, 1);  // a named file was not stored
  EXPECT_EQ(r.err, "missing.tar: No such file or directory\n");
  std::string expected = "kelzo -0\r\n5\tb.tar\r\n0\ta.dbf\r\n300\tc.tar\r\n5\tb.tar\r\n\x1A";
  expected += '\0' + std::string("hello") + '\0' + '\0' + pattern_bytes(300, 1) + '\0' + "hello";
  // Then the trailer, with four file records.
  EXPECT_EQ(read_file(dir / "x.kz").substr(0, expected.size() + 4), expected + "KZTR");
  EXPECT_EQ(read_file(dir / "x.kz").size(), expected.size() + 56 + 4 * 24);
  EXPECT_EQ(body(r.out),
            "5\tb.tar:  ->    6   \n0\ta.dbf:  ->    1   \n300\tc.tar:  ->  301   \n"
            "5\tb.tar:  ->    6   \n");
  EXPECT_EQ(statistics_prefix(r.out), "310 -> " + std::to_string(expected.size()));
}

// Text sorts before executables before everything else. A file that is not
// analysed takes the results of the analysis before it: z.tar, named before
// any, has the key of 0, 0, 0; a.tar, named after the text, that of the
// text's results (no sh dictionary, -1), which sorts after it.
TEST(StoreMode, StorageOrderFollowsKindsAndAnalysis) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; i < 100; ++i) text += "It was the best of times, it was the worst of times.\n";
  write_file(dir / "notes.txt", text);
  write_file(dir / "z.tar", "zz");
  write_file(dir / "a.tar", "aa");
  write_file(dir / "prog.exe", "MZ" + pattern_bytes(2000, 5));
  RunResult r = run_kelzo(dir.path(), "-0 x.kz z.tar notes.txt a.tar prog.exe");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string archive = read_file(dir / "x.kz");
  EXPECT_EQ(archive.substr(0, archive.find('\x1A')),
            "kelzo -0\r\n" + std::to_string(text.size()) +
                "\tnotes.txt\r\n2002\tprog.exe\r\n2\tz.tar\r\n2\ta.tar\r\n");
  EXPECT_NE(r.out.find("notes.txt: -> "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (text) "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("prog.exe: -> 2010 (x86) "), std::string::npos) << r.out;
}

TEST(StoreMode, ExtractCompareAndSkipMessages) {
  ScratchDir src, dst;
  const std::string big = pattern_bytes(40000, 2);
  write_file(src / "big.tar", big);
  write_file(src / "small.tar", "small");
  write_file(src / "docs/inner.tar", "inner");
  ASSERT_EQ(run_kelzo(src.path(), "-0 a.kz big.tar small.tar docs/inner.tar").status, 0);
  fs::copy_file(src / "a.kz", dst / "a.kz");

  RunResult r = run_kelzo(dst.path(), "a.kz");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string progress =
      "     16384 \b\b\b\b\b\b\b\b\b\b\b     32768 \b\b\b\b\b\b\b\b\b\b\b";
  EXPECT_EQ(body(r.out),
            "40000\tbig.tar: " + progress + "extracted  \n5\tsmall.tar: extracted  \n"
            "5\tdocs/inner.tar: extracted  \n");
  EXPECT_EQ(read_file(dst / "big.tar"), big);
  EXPECT_EQ(read_file(dst / "docs/inner.tar"), "inner");

  // Existing files are compared, never overwritten.
  write_file(dst / "small.tar", "smalL");
  write_file(dst / "docs/inner.tar", "inner+");
  r = run_kelzo(dst.path(), "a.kz");
  EXPECT_EQ(r.status, 1);  // not every file was found identical
  EXPECT_NE(r.out.find("40000\tbig.tar: " + progress + "identical  \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5\tsmall.tar: differ at 4: file=76 archive=108\n"), std::string::npos);
  EXPECT_NE(r.out.find("5\tdocs/inner.tar: file is longer\n"), std::string::npos);
  EXPECT_EQ(read_file(dst / "small.tar"), "smalL");

  // A shorter existing file differs at its end with file=-1.
  write_file(dst / "small.tar", "sma");
  r = run_kelzo(dst.path(), "a.kz");
  EXPECT_NE(r.out.find("5\tsmall.tar: differ at 3: file=-1 archive=108\n"), std::string::npos);

  // A file that can be neither opened nor created is skipped, and the run
  // says it did not do everything.
  ScratchDir third;
  fs::copy_file(src / "a.kz", third / "a.kz");
  write_file(third / "docs", "a plain file where a directory should be");
  r = run_kelzo(third.path(), "a.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("5\tdocs/inner.tar: skipped    \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "docs/inner.tar: Not a directory\n");
}

TEST(StoreMode, NamesFromStandardInput) {
  ScratchDir dir;
  write_file(dir / "a.tar", "A");
  write_file(dir / "b.tar", "BB");
  std::string long_name(600, 'n');
  std::string input = "a.tar\r\nb.tar\n" + long_name + "\n\nignored.tar\n";
  RunResult r = run_kelzo(dir.path(), "-0 s.kz", &input);
  // The 600-character line is split: 511 characters, one lost, then 88.
  EXPECT_EQ(r.out.substr(0, 57), "Enter names of files to compress, followed by blank line\n");
  EXPECT_EQ(r.err, std::string(511, 'n') + ": File name too long\n" + std::string(88, 'n') +
                       ": No such file or directory\n");
  std::string archive = read_file(dir / "s.kz");
  EXPECT_EQ(archive.substr(0, archive.find('\x1A')), "kelzo -0\r\n1\ta.tar\r\n2\tb.tar\r\n");

  // A last name without a line end is taken too.
  input = "a.tar\nb.tar";
  r = run_kelzo(dir.path(), "-0 t.kz", &input);
  archive = read_file(dir / "t.kz");
  EXPECT_EQ(archive.substr(0, archive.find('\x1A')), "kelzo -0\r\n1\ta.tar\r\n2\tb.tar\r\n");
}

TEST(StoreMode, HeaderProblems) {
  ScratchDir dir;
  struct Case {
    std::string archive, err;
    int status;
  } cases[] = {
      {"not an archive", "x.kz: not a kelzo file\n", 1},
      {"kelzo -0\r\n1\ta.tar\r\n", "Archive x.kz is incomplete\n", 1},
  };
  for (const Case& c : cases) {
    write_file(dir / "x.kz", c.archive);
    RunResult r = run_kelzo(dir.path(), "x.kz");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  // A negative size ends the list, which is reported (the later files are
  // not extracted). The magic line ends in a non-digit, which means level 4,
  // where even an empty stream holds the coder's final byte: without it the
  // archive is reported as truncated too (at level 0 it would not be).
  write_file(dir / "y.kz", std::string("kelzo -x\r\n-1\tneg.tar\r\n3\tlater.tar\r\n\x1A", 36));
  RunResult r = run_kelzo(dir.path(), "y.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, unchecked_notice("y.kz") +
                       "neg.tar: header damaged at this line (a negative size); the remaining "
                       "files are not extracted\ny.kz: archive is truncated\n");
  // Nothing was decoded, and the statistics line says so.
  EXPECT_EQ(r.out.substr(0, 20), "-1\tneg.tar: 36 -> 0\n");
  EXPECT_FALSE(fs::exists(dir / "later.tar"));
}

TEST(StoreMode, TruncatedArchiveIsReported) {
  ScratchDir src, dst;
  write_file(src / "a.tar", "first");
  write_file(src / "b.tar", pattern_bytes(100, 3));
  ASSERT_EQ(run_kelzo(src.path(), "-0 a.kz a.tar b.tar").status, 0);
  std::string archive = read_file(src / "a.kz");
  // Cut inside the coded data, so the trailer (56 bytes and 24 per file) is gone too.
  write_file(dst / "a.kz", archive.substr(0, archive.size() - 10 - (56 + 2 * 24)));
  RunResult r = run_kelzo(dst.path(), "a.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            unchecked_notice("a.kz") +
            "b.tar: damaged (its stored data ends early), not extracted\n"
            "a.kz: archive is truncated; files from b.tar on are damaged\n");
  EXPECT_NE(r.out.find("100\tb.tar: damaged    \n"), std::string::npos) << r.out;
  // Nothing is left under the damaged file's name, nor under a temporary one.
  EXPECT_EQ(read_file(dst / "a.tar"), "first");
  for (const auto& entry : fs::directory_iterator(dst.path()))
    EXPECT_TRUE(entry.path().filename() == "a.kz" || entry.path().filename() == "a.tar" ||
                entry.path().filename() == "temp_ZOLB_dict1.dic")
        << entry.path();
}

TEST(Safety, StoredNamesCannotLeaveTheWorkingDirectory) {
  ScratchDir outer;
  fs::path work = outer / "work";
  fs::create_directories(work);
  std::string outside = (outer / "abs.tar").string();
  std::string archive = "kelzo -0\r\n2\t../up.tar\r\n2\t" + outside + "\r\n2\tsafe.tar\r\n\x1A";
  archive += std::string("\0xx\0yy\0zz", 9);
  write_file(work / "x.kz", archive);
  RunResult r = run_kelzo(work, "x.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(outer / "up.tar"));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(read_file(work / "safe.tar"), "zz");
  EXPECT_EQ(r.err,
            unchecked_notice("x.kz") +
            "../up.tar: name leads outside the working directory, not extracted\n" + outside +
                ": name leads outside the working directory, not extracted\n");
  EXPECT_NE(r.out.find("2\t../up.tar: skipped    \n"), std::string::npos);
}

TEST(Safety, ExtractionNeverFollowsADanglingSymlink) {
  ScratchDir outer;
  fs::path work = outer / "work";
  fs::create_directories(work);
  fs::create_symlink(outer / "target.tar", work / "link.tar");
  write_file(work / "x.kz", std::string("kelzo -0\r\n2\tlink.tar\r\n\x1A\0ab", 26));
  RunResult r = run_kelzo(work, "x.kz");
  EXPECT_FALSE(fs::exists(outer / "target.tar"));
  EXPECT_EQ(r.err, unchecked_notice("x.kz") + "link.tar: a symbolic link is in the way, not compared\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Safety, ControlBytesInNamesArePrintedAsQuestionMarks) {
  ScratchDir dir;
  write_file(dir / "x.kz", std::string("kelzo -0\r\n1\tn\x1b[31m\x7f.tar\r\n\x1A\0a", 28));
  RunResult r = run_kelzo(dir.path(), "x.kz");
  EXPECT_EQ(r.out.substr(0, 16), "1\tn?[31m?.tar: e");
}

TEST(Safety, FailedWritesEndTheRunWithAnError) {
  ScratchDir src, dst;
  write_file(src / "big.tar", pattern_bytes(3000000, 4));
  ASSERT_EQ(run_kelzo(src.path(), "-0 a.kz big.tar").status, 0);
  fs::copy_file(src / "a.kz", dst / "a.kz");
  // With the file-size limit at 1.5 MB the extracted file cannot be written whole.
  RunResult r = run_kelzo(dst.path(), "a.kz", nullptr, "trap '' XFSZ; ulimit -f 1500;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "big.tar: File too large\n");
  EXPECT_EQ(r.out.find(" -> "), std::string::npos);
  // Creating an archive under the same limit fails the same way.
  r = run_kelzo(src.path(), "-0 b.kz big.tar", nullptr, "trap '' XFSZ; ulimit -f 1500;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "b.kz: File too large\n");
}

// A text file coded with a dictionary that is missing at extraction cannot be
// restored: the run says so, leaves no file under its name, keeps the stream
// in step for the files after it, and ends with status 1.
TEST(Safety, TextWithoutItsDictionaryIsNotRestored) {
  ScratchDir bin, src, dst;
  // The word list under a name of its own: a missing dictionary 1 would be
  // replaced by the built-in list.
  const std::string dictionary_name = "temp_ZOLB_dicten.dic";
  const fs::path list = fs::path(KELZO_BINARY).parent_path() / "temp_ZOLB_dict1.dic";
  fs::copy_file(KELZO_BINARY, bin / "kelzo");
  fs::copy_file(list, bin / dictionary_name);
  const std::string binary = (bin / "kelzo").string();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "The quick brown fox jumps over the lazy dog, said the teacher.\n";
  write_file(src / "story.txt", text);
  write_file(src / "after.tar", pattern_bytes(5000, 7));
  for (int level : {0, 2}) {
    fs::remove(src / "a.kz");
    RunResult r = run_in(src.path(), binary, "-" + std::to_string(level) + " a.kz story.txt after.tar");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("(text)"), std::string::npos) << r.out;
    fs::remove(bin / dictionary_name);
    fs::remove_all(dst / "x");
    fs::create_directories(dst / "x");
    fs::copy_file(src / "a.kz", dst / "x" / "a.kz");
    r = run_in(dst / "x", binary, "a.kz");
    EXPECT_EQ(r.status, 1) << "level " << level;
    EXPECT_NE(r.out.find("Can't open dictionary temp_ZOLB_dicten.dic\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not restored\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("story.txt: cannot be restored"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dst / "x" / "story.txt"));
    EXPECT_EQ(read_file(dst / "x" / "after.tar"), pattern_bytes(5000, 7)) << "level " << level;
    fs::copy_file(list, bin / dictionary_name);
  }
}
