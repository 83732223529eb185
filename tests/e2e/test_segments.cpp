// Archives of several segments, on the built executable: cut to a segment size or by the
// size limit (lowered here with the hidden --segment-limit, so the inputs
// stay small), concatenated by hand, damaged in one segment, and read in
// part with -x.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/checksum.h"
#include "run_util.h"

using namespace kelzo_test;

namespace {

struct Input {
  std::string name;
  std::string bytes;
};

void write_inputs(const fs::path& dir, const std::vector<Input>& inputs) {
  for (const Input& f : inputs) write_file(dir / f.name, f.bytes);
}

std::string names_of(const std::vector<Input>& inputs) {
  std::string names;
  for (const Input& f : inputs) names += " " + shell_quote(f.name);
  return names;
}

// Extracts archive into a fresh directory below dir and checks every input.
void expect_extracts(const fs::path& dir, const std::string& archive, const std::vector<Input>& inputs,
                     const std::string& args = "", const std::string& err = "") {
  const fs::path out = dir / "out";
  fs::remove_all(out);
  fs::create_directories(out);
  RunResult r = run_kelzo(dir, args + "-C out " + archive);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, err);
  for (const Input& f : inputs) EXPECT_TRUE(read_file(out / f.name) == f.bytes) << f.name;
  for (const std::string& name : tree(out))
    EXPECT_EQ(name.find(".kelzo-"), std::string::npos) << "left behind: " << name;
}

// The offsets where the segments of an archive start: each after a trailer's
// marker.
std::vector<std::size_t> segment_starts(const std::string& archive) {
  std::vector<std::size_t> starts = {0};
  for (std::size_t at = archive.find("KZTRAILR"); at != std::string::npos; at = archive.find("KZTRAILR", at + 1))
    if (at + 8 < archive.size()) starts.push_back(at + 8);
  return starts;
}

const std::vector<Input> inputs = {
    {"a.txt", sample(1, 30000)}, {"b.txt", sample(2, 50000)}, {"big.txt", sample(3, 120000)},
    {"d/e.txt", sample(4, 20000)}, {"empty.txt", ""},
};

// A --segment-size of a quarter of the input cuts it into four segments, the
// large file into pieces; every way of reading joins them back.
TEST(Segments, CutByThreadsAndReadBackWhole) {
  for (int level : {0, 1}) {
    SCOPED_TRACE("level " + std::to_string(level));
    ScratchDir dir;
    write_inputs(dir.path(), inputs);
    RunResult r = run_kelzo(dir.path(), "-j 4 --segment-size=55000 -" + std::to_string(level) + " x.kz" +
                                            names_of(inputs));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string archive = read_file(dir / "x.kz");
    EXPECT_EQ(segment_starts(archive).size(), 4u);
    EXPECT_NE(r.out.find(".kelzo-piece-2:"), std::string::npos) << r.out;
    // One statistics line for the whole archive: every input byte counted.
    EXPECT_EQ(r.out.rfind('\n', r.out.size() - 2) + 1, r.out.rfind("\n220000 -> ") + 1) << r.out;

    RunResult l = run_kelzo(dir.path(), "-l x.kz");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("    120000  "), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find("kelzo-piece"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("5 files, level " + std::to_string(level) + ", " + std::to_string(archive.size()) +
                         " bytes in the archive, 4 segments\n"),
              std::string::npos)
        << l.out;

    RunResult t = run_kelzo(dir.path(), "-t x.kz");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
    expect_extracts(dir.path(), "x.kz", inputs);
    // Compared where the files are: identical, pieces included.
    RunResult c = run_kelzo(dir.path(), "x.kz");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out.find("extracted"), std::string::npos) << c.out;
    // -O writes every file's bytes in storage order, a file in pieces whole.
    RunResult o = run_kelzo(dir.path(), "-O x.kz big.txt d/e.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out == inputs[2].bytes + inputs[3].bytes) << o.out.size() << " bytes";
  }
}

// The first segment is an archive of its own, whose piece a reader that
// knows nothing of segments sees as a file named as a piece. kelzo knows
// from its trailer that the piece is continued in a segment that is gone:
// the other files come back, that one is refused under its real name.
TEST(Segments, EachSegmentIsAnArchiveOfItsOwn) {
  ScratchDir dir;
  write_inputs(dir.path(), inputs);
  ASSERT_EQ(run_kelzo(dir.path(), "-j 2 --segment-size=110000 -1 x.kz" + names_of(inputs)).status, 0);
  const std::string archive = read_file(dir / "x.kz");
  const std::vector<std::size_t> starts = segment_starts(archive);
  ASSERT_EQ(starts.size(), 2u);
  const std::string first = archive.substr(0, starts[1]);
  EXPECT_NE(first.find("\tbig.txt.kelzo-piece-1\r\n"), std::string::npos);
  write_file(dir / "first.kz", first);
  fs::create_directories(dir / "out");
  RunResult r = run_kelzo(dir.path(), "-C out first.kz");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "big.txt: damaged (its last pieces are missing), not extracted\n");
  EXPECT_EQ(tree(dir / "out"), (std::set<std::string>{"a.txt", "b.txt"}));
}

// Every segment is coded with a fresh engine: a segment of whole files is
// byte for byte the archive a run of its own makes of them.
TEST(Segments, EachSegmentIsCodedAsByARunOfItsOwn) {
  ScratchDir dir;
  const std::vector<Input> files = {{"one.tar", sample(60, 20000)}, {"two.tar", sample(61, 20000)}};
  write_inputs(dir.path(), files);
  ASSERT_EQ(run_kelzo(dir.path(), "-j 2 --segment-size=20000 -2 x.kz" + names_of(files)).status, 0);
  const std::string archive = read_file(dir / "x.kz");
  const std::vector<std::size_t> starts = segment_starts(archive);
  ASSERT_EQ(starts.size(), 2u);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string alone = "alone" + std::to_string(k) + ".kz";
    ASSERT_EQ(run_kelzo(dir.path(), "-2 " + alone + " " + files[k].name).status, 0);
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : archive.size();
    EXPECT_TRUE(archive.substr(starts[k], end - starts[k]) == read_file(dir / alone)) << files[k].name;
  }
}

// A directory across four segments, its owners recorded: extracted on four
// threads into an empty directory (as root, each file given its owner back)
// and then compared on four threads, every file identical.
TEST(Segments, ATreeWithItsOwnersRoundTripsOnThreads) {
  ScratchDir dir;
  std::vector<Input> files;
  for (int i = 0; i < 8; ++i)
    files.push_back({"tree/" + std::string(i % 2 ? "sub/" : "") + "f" + std::to_string(i) + ".txt",
                     sample(70 + i, 4000)});
  write_inputs(dir.path(), files);
  const bool root = ::geteuid() == 0;
  // Two owners, so the lookups on the threads ask for more than one name.
  if (root) {
    for (std::size_t i = 0; i < files.size(); i += 3)
      ASSERT_EQ(::chown((dir / files[i].name).c_str(), 65534, 65534), 0) << files[i].name;
  }
  RunResult r = run_kelzo(dir.path(), "-j 4 --segment-size=8000 -1 t.kz tree");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(segment_starts(read_file(dir / "t.kz")).size(), 4u);
  expect_extracts(dir.path(), "t.kz", files, "-j 4 ");
  if (root) {
    for (const Input& f : files) {
      struct stat in {}, out {};
      ASSERT_EQ(::stat((dir / f.name).c_str(), &in), 0);
      ASSERT_EQ(::stat((dir / "out" / f.name).c_str(), &out), 0);
      EXPECT_EQ(out.st_uid, in.st_uid) << f.name;
      EXPECT_EQ(out.st_gid, in.st_gid) << f.name;
    }
  }
  RunResult c = run_kelzo(dir.path(), "-j 4 -C out t.kz");
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out.find("extracted"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("f7.txt: identical"), std::string::npos) << c.out;
}

// Two archives laid end to end are one archive of both sets, also when the
// first is another writer's, without a trailer.
TEST(Segments, ConcatenatedArchivesListTestAndExtractBothSets) {
  ScratchDir dir;
  const std::vector<Input> first = {{"one.txt", sample(5, 4000)}, {"two.txt", sample(6, 3000)}};
  const std::vector<Input> second = {{"three.txt", sample(7, 5000)}};
  write_inputs(dir.path(), first);
  write_inputs(dir.path(), second);
  ASSERT_EQ(run_kelzo(dir.path(), "-2 a.kz" + names_of(first)).status, 0);
  ASSERT_EQ(run_kelzo(dir.path(), "-0 b.kz" + names_of(second)).status, 0);
  const std::string foreign = "kelzo -0\r\n4000\tone.txt\r\n3000\ttwo.txt\r\n\x1A" + std::string(1, '\0') +
                              first[0].bytes + std::string(1, '\0') + first[1].bytes;
  const struct {
    const char* what;
    std::string archive;
    std::string total;  // the listing's total line, from its level
    const char* first_word;
    std::string notice;  // on standard error when it is extracted
  } cases[] = {
      {"two archives of kelzo", read_file(dir / "a.kz") + read_file(dir / "b.kz"), "3 files, levels 2, 0, ",
       "ok", ""},
      // Its files cannot be checked, which is said, as for it alone.
      {"another writer's in front", foreign + read_file(dir / "b.kz"), "3 files, level 0, ", "decoded",
       unchecked_notice("c.kz (segment 1 of 2)")},
  };
  std::vector<Input> all = first;
  all.insert(all.end(), second.begin(), second.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "c.kz", c.archive);
    RunResult l = run_kelzo(dir.path(), "-l c.kz");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find(c.total), std::string::npos) << l.out;
    RunResult t = run_kelzo(dir.path(), "-t c.kz");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out.substr(0, t.out.rfind('\n', t.out.size() - 2) + 1),
              "4000\tone.txt: " + std::string(c.first_word) + "\n3000\ttwo.txt: " + c.first_word +
                  "\n5000\tthree.txt: ok\n");
    expect_extracts(dir.path(), "c.kz", all, "", c.notice);
  }
}

// A flipped byte in the first of four segments fails only that segment's
// files, wherever it is; every other file is extracted and checked.
TEST(Segments, DamageInOneSegmentFailsOnlyItsFiles) {
  ScratchDir dir;
  std::vector<Input> files;
  for (int i = 0; i < 8; ++i) files.push_back({"f" + std::to_string(i) + ".txt", sample(10 + i, 6000)});
  write_inputs(dir.path(), files);
  ASSERT_EQ(run_kelzo(dir.path(), "-j 4 --segment-size=12000 -1 x.kz" + names_of(files)).status, 0);
  const std::string archive = read_file(dir / "x.kz");
  const std::vector<std::size_t> starts = segment_starts(archive);
  ASSERT_EQ(starts.size(), 4u);
  const std::size_t first_end = starts[1];
  // Listing decodes nothing: it finds damage in a header or a trailer only.
  const struct {
    const char* what;
    std::size_t at;
    int list_status;
  } cases[] = {
      {"in its header", 12, 1},
      {"in its coded data", first_end / 2, 0},
      {"in its trailer", first_end - 30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = archive;
    damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x20);
    write_file(dir / "d.kz", damaged);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    RunResult r = run_kelzo(dir.path(), "-C out d.kz");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("d.kz (segment 1 of 4)"), std::string::npos) << r.err;
    // The first segment holds f0 and f1; the others come out whole.
    for (std::size_t i = 2; i < files.size(); ++i)
      EXPECT_TRUE(read_file(dir / "out" / files[i].name) == files[i].bytes) << files[i].name;
    RunResult l = run_kelzo(dir.path(), "-l d.kz");
    EXPECT_EQ(l.status, c.list_status) << l.err;
    EXPECT_NE(l.out.find("f7.txt"), std::string::npos) << l.out;
  }
}

// A file split across a damaged segment fails, said once; the files around
// it do not.
TEST(Segments, AFileSplitAcrossADamagedSegmentIsNotExtracted) {
  ScratchDir dir;
  const std::vector<Input> files = {{"a.txt", sample(20, 5000)}, {"long.txt", sample(21, 40000)},
                                    {"z.txt", sample(22, 5000)}};
  write_inputs(dir.path(), files);
  ASSERT_EQ(run_kelzo(dir.path(), "-j 3 --segment-size=16K -1 x.kz" + names_of(files)).status, 0);
  const std::string archive = read_file(dir / "x.kz");
  const std::vector<std::size_t> starts = segment_starts(archive);
  ASSERT_EQ(starts.size(), 3u);
  const struct {
    const char* what;
    std::size_t at;
  } cases[] = {
      {"the middle segment's coded data", (starts[1] + starts[2]) / 2},
      {"the middle segment's trailer", starts[2] - 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = archive;
    damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x01);
    write_file(dir / "d.kz", damaged);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    RunResult r = run_kelzo(dir.path(), "-C out d.kz");
    EXPECT_EQ(r.status, 1);
    const std::size_t said = r.err.find("long.txt: damaged");
    EXPECT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("long.txt: damaged", said + 1), std::string::npos) << r.err;
    EXPECT_EQ(tree(dir / "out"), (std::set<std::string>{"a.txt", "z.txt"}));
    EXPECT_TRUE(read_file(dir / "out" / "a.txt") == files[0].bytes);
    EXPECT_TRUE(read_file(dir / "out" / "z.txt") == files[2].bytes);
  }
}

// -x decodes only the segments that hold the names: damage elsewhere is
// never met.
TEST(Segments, ExtractingByNameDecodesOnlyItsSegments) {
  ScratchDir dir;
  std::vector<Input> files;
  for (int i = 0; i < 8; ++i) files.push_back({"f" + std::to_string(i) + ".txt", sample(30 + i, 4000)});
  write_inputs(dir.path(), files);
  ASSERT_EQ(run_kelzo(dir.path(), "-j 8 --segment-size=4000 -1 x.kz" + names_of(files)).status, 0);
  std::string archive = read_file(dir / "x.kz");
  const std::vector<std::size_t> starts = segment_starts(archive);
  ASSERT_EQ(starts.size(), 8u);
  archive[starts[1] / 2] ^= 0x40;  // the first segment's coded data
  write_file(dir / "d.kz", archive);
  fs::create_directories(dir / "out");
  RunResult r = run_kelzo(dir.path(), "-x -C out d.kz f7.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "4000\tf7.txt: extracted  \n");
  EXPECT_EQ(tree(dir / "out"), (std::set<std::string>{"f7.txt"}));
  // The statistics count the segment read, without its padding and trailer.
  const std::size_t line = r.out.rfind('\n', r.out.size() - 2) + 1;
  const std::string statistics = r.out.substr(line);
  EXPECT_TRUE(statistics.find(" -> 4000 (") != std::string::npos ||
              statistics.find(" -> 4000\n") != std::string::npos) << statistics;
  const long read = std::stol(statistics);
  EXPECT_GT(read, 0) << statistics;
  EXPECT_LT(read, static_cast<long>(archive.size() - starts[7]) - 56) << statistics;
}

// A file whose piece names the header cannot hold is not stored; when it
// was the only one, no archive is made, as for any run that stores nothing.
TEST(Segments, NoArchiveWhenTheOnlyFileCannotBeStoredInPieces) {
  ScratchDir dir;
  const std::string name = std::string(240, 'd') + "/" + std::string(250, 'n');
  write_file(dir / name, sample(5, 14000));
  RunResult r = run_kelzo(dir.path(), "-j 2 --segment-size=4K -1 e.kz " + name);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("name too long for the archive header when stored in pieces"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("e.kz: no file to store, no archive created"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "e.kz"));
}

// A write that fails on a worker (here past ulimit -f) ends the run once
// the other workers are done: status 1, nothing half-made left. (Testing
// writes its text streams' temporaries, so it fails the same way.)
TEST(Segments, AWorkersFatalErrorEndsTheRunAfterThePool) {
  ScratchDir dir;
  write_inputs(dir.path(), inputs);
  ASSERT_EQ(run_kelzo(dir.path(), "-j 4 --segment-size=55000 -1 x.kz" + names_of(inputs)).status, 0);
  for (const char* job : {"-j 4 -C out x.kz", "-j 4 -t x.kz"}) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    RunResult r = run_kelzo(dir.path(), job, nullptr, "trap '' XFSZ; ulimit -f 40;");
    EXPECT_EQ(r.status, 1) << job << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << job << r.err;
    for (const std::string& name : tree(dir / "out")) {
      EXPECT_EQ(name.find(".kelzo-"), std::string::npos) << "left behind: " << name;
      if (!fs::is_directory(dir / "out" / name)) {
        EXPECT_LE(read_file(dir / "out" / name).size(), 20480u) << name;
      }
    }
  }
}

// --overwrite replaces a file stored in pieces that differs on disk, as it
// replaces a whole one; without it the file is compared, and the difference
// fails the run at its offset in the whole file.
TEST(Segments, AFileInPiecesIsComparedOrReplacedWhole) {
  ScratchDir dir;
  write_inputs(dir.path(), inputs);
  ASSERT_EQ(run_kelzo(dir.path(), "-j 4 --segment-size=55000 -1 x.kz" + names_of(inputs)).status, 0);
  fs::create_directories(dir / "out");
  std::string changed = inputs[2].bytes;
  changed[100000] ^= 1;
  write_file(dir / "out/big.txt", changed);
  RunResult r = run_kelzo(dir.path(), "-C out x.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("differ at 100000"), std::string::npos) << r.out;
  r = run_kelzo(dir.path(), "--overwrite -C out x.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "out/big.txt") == inputs[2].bytes);
}

// Past the size limit a new archive is cut with no option: a file as large
// as the limit into pieces, the total into segments below it.
TEST(Segments, InputsPastTheSizeLimitMakeSegments) {
  ScratchDir dir;
  const std::vector<Input> files = {{"small.txt", sample(40, 20000)}, {"huge.txt", sample(41, 100000)}};
  write_inputs(dir.path(), files);
  RunResult r = run_kelzo(dir.path(), "--segment-limit=64K -1 x.kz" + names_of(files));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string archive = read_file(dir / "x.kz");
  EXPECT_GE(segment_starts(archive).size(), 2u);
  for (const std::string& line : {std::string("huge.txt.kelzo-piece-1"), std::string("huge.txt.kelzo-piece-2")})
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  RunResult l = run_kelzo(dir.path(), "-l x.kz");
  EXPECT_EQ(l.status, 0);
  EXPECT_NE(l.out.find("    100000  "), std::string::npos) << l.out;
  expect_extracts(dir.path(), "x.kz", files);
}

// An archive of one segment is what kelzo wrote before segments: -j 1, or an
// input too small to cut, gives the same bytes as no option.
TEST(Segments, OneSegmentIsTheArchiveAsBefore) {
  ScratchDir dir;
  write_inputs(dir.path(), inputs);
  ASSERT_EQ(run_kelzo(dir.path(), "-1 plain.kz" + names_of(inputs)).status, 0);
  const std::string plain = read_file(dir / "plain.kz");
  for (const std::string option : {"-j 1 ", "-j 8 ", "--threads=0 "}) {
    fs::remove(dir / "x.kz");
    ASSERT_EQ(run_kelzo(dir.path(), option + "-1 x.kz" + names_of(inputs)).status, 0) << option;
    EXPECT_TRUE(read_file(dir / "x.kz") == plain) << option;
  }
}

// The cut depends on the files and the options alone, never on the threads
// that code it: -j 2, -j 8, -j 0, -j 0 on one core and -j 1 give the same
// bytes for the same --segment-size.
TEST(Segments, TheCutDependsOnTheFilesNotOnTheThreads) {
  ScratchDir dir;
  write_inputs(dir.path(), inputs);
  ASSERT_EQ(run_kelzo(dir.path(), "-j 2 --segment-size=40K -1 ref.kz" + names_of(inputs)).status, 0);
  const std::string reference = read_file(dir / "ref.kz");
  EXPECT_EQ(segment_starts(reference).size(), 5u);  // 220,000 bytes in 40 KiB: 5.4
  const bool have_taskset = std::system("taskset -c 0 true >/dev/null 2>&1") == 0;
  const struct {
    const char* prefix;
    const char* threads;
  } runs[] = {{"", "-j 8"}, {"", "-j 0"}, {"", "--threads=1"}, {"taskset -c 0", "-j 0"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.prefix) + " " + run.threads);
    if (*run.prefix != '\0' && !have_taskset) continue;
    fs::remove(dir / "x.kz");
    RunResult r = run_kelzo(dir.path(), std::string(run.threads) + " --segment-size=40K -1 x.kz" + names_of(inputs),
                            nullptr, run.prefix);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "x.kz") == reference);
  }
}

// Shards: GNU parallel runs the three shares of one cut at once; laid end to
// end in order they are the archive one run makes, byte for byte, the tree
// going with the last. More shares than segments are refused.
TEST(Segments, ShardsLaidEndToEndAreTheArchiveOneRunMakes) {
  if (std::system("parallel --version 2>/dev/null | grep -q '^GNU parallel'") != 0)
    GTEST_SKIP() << "GNU parallel is not installed";
  ScratchDir dir;
  write_inputs(dir / "t", inputs);
  fs::create_symlink("a.txt", dir / "t" / "link");
  const std::string cut = " --segment-size=40K -1 ";
  ASSERT_EQ(run_kelzo(dir.path(), "-j 0" + cut + "whole.kz t").status, 0);
  const std::string whole = read_file(dir / "whole.kz");
  ASSERT_EQ(segment_starts(whole).size(), 5u);
  RunResult p = run_in(dir.path(), "parallel",
                       "-j 3 " + shell_quote(KELZO_BINARY) + " -q --shard={}/3" + cut + "part{}.kz t ::: 1 2 3");
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_TRUE(read_file(dir / "part1.kz") + read_file(dir / "part2.kz") + read_file(dir / "part3.kz") == whole);
  // Each share is an archive of its own (a file cut between two shares is
  // whole in neither); the last holds the tree.
  for (int k = 1; k <= 3; ++k) {
    const std::string out = "out" + std::to_string(k);
    fs::create_directories(dir / out);
    run_kelzo(dir.path(), "-C " + out + " part" + std::to_string(k) + ".kz");
    EXPECT_EQ(fs::is_symlink(dir / out / "t" / "link"), k == 3) << k;
  }
  EXPECT_TRUE(read_file(dir / "out1" / "t" / "a.txt") == inputs[0].bytes);
  EXPECT_TRUE(read_file(dir / "out3" / "t" / "d" / "e.txt") == inputs[3].bytes);
  RunResult r = run_kelzo(dir.path(), "--shard=1/6" + cut + "six.kz t");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "six.kz: --shard=1/6: the files make 5 segments, too few for 6 shares (give at most 5, or a "
            "smaller --segment-size); no archive created\n");
  EXPECT_FALSE(fs::exists(dir / "six.kz"));
}

// The segment's trailer made to claim another version, its checksum made
// to hold again.
std::string with_trailer_version(std::string segment, int version) {
  const std::size_t closing = segment.size() - 20;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(segment[closing + i]);
  const std::size_t start = segment.size() - length;
  segment[start + 4] = static_cast<char>(version);
  const uint64_t sum = kelzo::checksum_of(segment.data() + start, length - 16);
  for (int i = 0; i < 8; ++i) segment[closing + 4 + i] = static_cast<char>(sum >> (56 - 8 * i));
  return segment;
}

// A trailer of a version this kelzo does not know refuses its segment, never
// read as something else: alone, the run stops before writing anything;
// among others, only its files are missing.
TEST(Segments, ATrailerOfAnUnknownVersionRefusesItsSegment) {
  ScratchDir dir;
  const std::vector<Input> first = {{"one.txt", sample(50, 3000)}};
  const std::vector<Input> second = {{"two.txt", sample(51, 3000)}};
  write_inputs(dir.path(), first);
  write_inputs(dir.path(), second);
  ASSERT_EQ(run_kelzo(dir.path(), "-1 a.kz" + names_of(first)).status, 0);
  ASSERT_EQ(run_kelzo(dir.path(), "-1 b.kz" + names_of(second)).status, 0);
  const std::string newer = with_trailer_version(read_file(dir / "a.kz"), 4);
  const struct {
    const char* what;
    std::string archive;
    std::string err;
    std::set<std::string> extracted;
  } cases[] = {
      {"alone", newer, "x.kz: trailer of version 4, which this kelzo does not know; nothing extracted\n", {}},
      {"first of two", newer + read_file(dir / "b.kz"),
       "x.kz (segment 1 of 2): trailer of version 4, which this kelzo does not know; nothing "
       "extracted\n",
       {"two.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "x.kz", c.archive);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    RunResult r = run_kelzo(dir.path(), "-C out x.kz");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree(dir / "out"), c.extracted);
  }
}

}  // namespace
