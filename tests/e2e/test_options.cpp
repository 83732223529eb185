// The options in front of the format's command line, the directory
// arguments and the overall progress line, checked on the built executable.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

// Level 0 archives of these files are small and fixed: every figure below
// follows from the sizes.
void write_inputs(const fs::path& dir) {
  // The two sizes, 11 and 7 bytes, fix the figures expected below. At level 0 the archive takes 10
  // bytes for "kelzo -0" and its line end, 12 and 15 for the two file lines, 1 for the 0x1A, then
  // 12 and 8 for the data, each file led by one kind byte: 58 in all. With one.tar alone it is 10
  // + 12 + 1 + 12 = 35.
  write_file(dir / "one.tar", "first file\n");
  write_file(dir / "sub/two.tar", "second\n");
}

// One row of the table test. Rows do not depend on each other: each gets its own directory with
// fresh inputs, so a row can be added, moved or dropped alone.
struct Case {
  const char* what;
  // This run has to end with status 0, or the whole test stops there.
  const char* prepare;   // a kelzo run before the one checked ("" for none)
  // Passed on as one string and split by a shell, so patterns and control characters are in single
  // quotes to arrive unexpanded.
  const char* args;
  int status;
  // An output without a statistics line is compared whole, so "" demands that nothing at all was
  // printed.
  const char* out;       // exact, after the statistics line is cut after its sizes
  const char* err;       // exact
  // Both lists hold paths relative to the row's directory and are checked after the run; a
  // directory such as out/sub may be listed as well as a file.
  std::vector<const char*> present;  // files that must exist afterwards
  std::vector<const char*> absent;   // and files that must not
};

// The statistics line ends its "<in> -> <out>" part at " (" or the newline.
std::string cut_after_sizes(const std::string& out) {
  // The search starts one character before the end, so the newline that closes the last line is
  // not taken for the one in front of it.
  std::size_t start = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  // With no earlier newline the output is a single line, which starts at 0.
  start = start == std::string::npos ? 0 : start + 1;
  // Looking only from the last line on matters, because earlier lines can hold an arrow too, such
  // as "tree/link.tar -> b.tar: stored".
  std::size_t arrow = out.find(" -> ", start);
  // Error runs and listings have no statistics line and come back unchanged, so callers can pass
  // any output through here.
  if (arrow == std::string::npos) return out;
  // The offset of 4 steps over " -> " itself, whose last blank would otherwise end the search at
  // once. "18 -> 58 (...)" is cut after 58, and "58 -> 18" followed by the newline stays as it is.
  std::size_t end = out.find_first_of(" \n", arrow + 4);
  return out.substr(0, end) + "\n";
}

}  // namespace

// Each row sets up a directory, optionally prepares an archive in it, runs the command line under
// test and compares status, both streams and the files left. The rows for refused command lines
// also pin down that no archive appeared.
TEST(Options, Table) {
  const std::string usage_head = "\nTo compress:\n";
  // In a creation line the figure after the arrow is the stored data with its kind byte: 12 for
  // the 11 bytes of one.tar, 8 for the 7 of sub/two.tar. The statistics leave out the trailer
  // kelzo appends, hence 58 and not the file's real size, and they count the whole archive even
  // when -x or --exclude picks one file, hence 58 -> 18 there too.
  const Case cases[] = {
      {"a quiet creation shows only the statistics", "", "-q -0 a.kz one.tar sub/two.tar", 0,
       "18 -> 58\n", "", {"a.kz"}, {}},
      {"quiet names from standard input: no prompt either", "", "-q -0 a.kz", 0, "18 -> 58\n", "",
       {"a.kz"}, {}},
      {"a level option after the archive name is still a file name", "", "-0 -q one.tar", 0,
       "11\tone.tar:  ->   12   \n11 -> 35\n", "", {"-q"}, {"a.kz"}},
      {"quiet extraction", "-0 a.kz one.tar sub/two.tar", "-q -C out a.kz", 0, "58 -> 18\n", "",
       {"out/one.tar", "out/sub/two.tar"}, {}},
      {"-C extracts inside the directory", "-0 a.kz one.tar sub/two.tar",
       "-C out a.kz", 0, "11\tone.tar: extracted  \n7\tsub/two.tar: extracted  \n58 -> 18\n", "",
       {"out/one.tar", "out/sub/two.tar"}, {"out/a.kz"}},
      {"--directory=DIR compares what is there", "-0 a.kz one.tar sub/two.tar",
       "--directory=. a.kz", 0, "11\tone.tar: identical  \n7\tsub/two.tar: identical  \n58 -> 18\n",
       "", {}, {}},
      {"-x writes only what the names select", "-0 a.kz one.tar sub/two.tar",
       "-x -C out a.kz sub/", 0, "7\tsub/two.tar: extracted  \n58 -> 18\n", "",
       {"out/sub/two.tar"}, {"out/one.tar"}},
      {"-x with a name that selects nothing", "-0 a.kz one.tar sub/two.tar",
       "--extract -C out a.kz one.tar nothing", 1, "11\tone.tar: extracted  \n58 -> 18\n",
       "nothing: not found in archive\n", {"out/one.tar"}, {"out/sub"}},
      {"-x without names writes everything", "-0 a.kz one.tar sub/two.tar", "-x -C out a.kz", 0,
       "11\tone.tar: extracted  \n7\tsub/two.tar: extracted  \n58 -> 18\n", "",
       {"out/one.tar", "out/sub/two.tar"}, {}},
      {"-x never creates an archive", "", "-x new.kz one.tar", 1, "",
       "new.kz: No such file or directory\n", {}, {"new.kz", "temp_ZOLB_dict1.dic"}},
      {"-C never creates an archive", "", "-C out a.kz one.tar", 1, "",
       "kelzo: names after the archive select files with -x (kelzo --help lists the options)\n",
       {}, {"a.kz"}},
      {"-C with a missing archive", "", "-C . missing.kz", 1, "",
       "missing.kz: No such file or directory\n", {}, {"missing.kz"}},
      {"-C into a directory that is not there", "-0 a.kz one.tar", "-C nowhere a.kz", 1,
       "", "nowhere: No such file or directory\n", {}, {"nowhere"}},
      {"listing what is not an archive", "", "-l one.tar", 1, "", "one.tar: not a kelzo file\n",
       {}, {}},
      {"unknown long option", "", "--bogus a.kz", 1, "",
       "Bad option --bogus (kelzo --help lists the options)\n", {}, {"temp_ZOLB_dict1.dic"}},
      {"an unknown option is shown masked", "", "'--bad\033]0;x\007' a.kz", 1, "",
       "Bad option --bad?]0;x? (kelzo --help lists the options)\n", {}, {}},
      {"unknown letter: the format's message", "", "-z a.kz", 1, "",
       "Bad option -z (use -0 to -9)\n", {}, {}},
      {"a bad level after an option", "", "-q -y a.kz", 1, "", "Bad option -y (use -0 to -9)\n",
       {}, {}},
      {"an option with no archive", "", "-q", 1, "",
       "kelzo: no archive named (kelzo --help lists the options)\n", {}, {}},
      {"-l takes one archive", "", "-l a.kz b.kz", 1, "",
       "kelzo: -l takes one archive name (kelzo --help lists the options)\n", {}, {}},
      {"-l and -t", "", "-l -t a.kz", 1, "",
       "kelzo: -l and -t cannot be combined (kelzo --help lists the options)\n", {}, {}},
      {"a level with -C", "", "-C out -4 a.kz", 1, "",
       "kelzo: a level option applies only when an archive is created (kelzo --help lists the "
       "options)\n",
       {}, {}},
      {"-C without its directory", "", "-C", 1, "",
       "kelzo: -C needs a directory (kelzo --help lists the options)\n", {}, {}},
      {"bundled options, and a wildcard among -x names", "-0 a.kz one.tar sub/two.tar",
       "-qxC out a.kz 'sub/*.tar'", 0, "58 -> 18\n", "", {"out/sub/two.tar"}, {"out/one.tar"}},
      {"a directory stuck to -C", "-0 a.kz one.tar sub/two.tar", "-xCout a.kz one.tar", 0,
       "11\tone.tar: extracted  \n58 -> 18\n", "", {"out/one.tar"}, {"out/sub"}},
      {"-- ends the options: an archive that begins with -", "-0 ./-a.kz one.tar",
       "-x -C out -- -a.kz", 0, "11\tone.tar: extracted  \n35 -> 11\n", "", {"out/one.tar"}, {}},
      {"-- before the names -x selects", "-0 a.kz one.tar sub/two.tar", "-x -C out a.kz -- one.tar",
       0, "11\tone.tar: extracted  \n58 -> 18\n", "", {"out/one.tar"}, {"out/sub"}},
      {"--exclude when extracting", "-0 a.kz one.tar sub/two.tar", "-C out --exclude='*two*' a.kz", 0,
       "11\tone.tar: extracted  \n58 -> 18\n", "", {"out/one.tar"}, {"out/sub"}},
      {"--exclude when creating: given and walked names", "",
       "--exclude=one.tar --exclude='*.tar' -0 a.kz one.tar sub", 1, "",
       "a.kz: no file to store, no archive created\n", {}, {"a.kz"}},
      {"--exclude leaves out what is below a directory", "", "--exclude=sub -0 a.kz one.tar sub", 0,
       "11\tone.tar:  ->   12   \n11 -> 35\n", "", {"a.kz"}, {}},
      {"an archive that would hold no file is not made", "", "-0 a.kz missing.tar", 1, "",
       "missing.tar: No such file or directory\na.kz: no file to store, no archive created\n", {},
       {"a.kz"}},
      {"an unknown letter in a bundle", "", "-xz a.kz", 1, "",
       "Bad option -z (kelzo --help lists the options)\n", {}, {}},
      {"a level inside a bundle", "", "-q5 a.kz", 1, "",
       "kelzo: the level option -5 is an argument of its own, after the other options (kelzo --help "
       "lists the options)\n",
       {}, {}},
      {"a shortened long option", "-0 a.kz one.tar", "--dir=out --qui a.kz", 0, "35 -> 11\n", "",
       {"out/one.tar"}, {}},
      {"an ambiguous long option", "", "--ex a.kz", 1, "",
       "kelzo: --ex is ambiguous (--extract, --exclude) (kelzo --help lists the options)\n", {}, {}},
      {"an argument to an option without one", "", "--quiet=yes a.kz", 1, "",
       "kelzo: --quiet takes no argument (kelzo --help lists the options)\n", {}, {}},
      {"--exclude without a pattern", "", "--exclude", 1, "",
       "kelzo: --exclude needs a pattern (kelzo --help lists the options)\n", {}, {}},
      {"-j without its count", "", "-j", 1, "",
       "kelzo: -j needs a number of threads (kelzo --help lists the options)\n", {}, {}},
      {"--threads without its count", "", "--threads", 1, "",
       "kelzo: --threads needs a number of threads (kelzo --help lists the options)\n", {}, {}},
      {"--memory without its size", "", "--memory", 1, "",
       "kelzo: --memory needs a size (kelzo --help lists the options)\n", {}, {}},
      {"--segment-size without its size, shortened", "", "--segment-s", 1, "",
       "kelzo: --segment-size needs a size (kelzo --help lists the options)\n", {}, {}},
      {"-O and -C", "", "-O -C out a.kz", 1, "",
       "kelzo: -O writes to standard output and takes no -C (kelzo --help lists the options)\n", {},
       {}},
      {"--null when extracting", "", "--null -x a.kz", 1, "",
       "kelzo: --null applies to names read when an archive is created (kelzo --help lists the "
       "options)\n",
       {}, {}},
      {"-t with --exclude", "", "-t --exclude=x a.kz", 1, "",
       "kelzo: -t tests every file and takes no --exclude (kelzo --help lists the options)\n", {},
       {}},
      {"--overwrite replaces what is there", "-0 a.kz one.tar sub/two.tar", "--overwrite a.kz", 0,
       "11\tone.tar: extracted  \n7\tsub/two.tar: extracted  \n58 -> 18\n", "", {}, {}},
      {"-p extracts, as --same-permissions does", "-0 a.kz one.tar sub/two.tar", "-p -C out a.kz", 0,
       "11\tone.tar: extracted  \n7\tsub/two.tar: extracted  \n58 -> 18\n", "", {"out/one.tar"}, {}},
      {"-p never creates an archive", "", "--same-permissions a.kz one.tar", 1, "",
       "kelzo: names after the archive select files with -x (kelzo --help lists the options)\n", {},
       {"a.kz"}},
      {"-p with -l", "", "-l -p a.kz", 1, "",
       "kelzo: -l makes no file, so -p has no modes to give (kelzo --help lists the options)\n", {}, {}},
      {"-p with -O", "", "-pO a.kz", 1, "",
       "kelzo: -O makes no file, so -p has no modes to give (kelzo --help lists the options)\n", {}, {}},
      {"--overwrite never creates an archive", "", "--overwrite -4 a.kz one.tar", 1, "",
       "kelzo: a level option applies only when an archive is created (kelzo --help lists the "
       "options)\n",
       {}, {"a.kz"}},
      {"-j with what is not a count", "", "-j x -0 a.kz one.tar", 1, "",
       "kelzo: -j needs a number of threads from 0 to 1024, not 'x' (kelzo --help lists the "
       "options)\n",
       {}, {"a.kz"}},
      {"a segment size of nothing", "", "--segment-size=0 -0 a.kz one.tar", 1, "",
       "kelzo: --segment-size needs a size such as 2M (K, M or G), not '0' (kelzo --help lists "
       "the options)\n",
       {}, {"a.kz"}},
      {"a share that is not K/N", "", "--shard=4/3 -0 a.kz one.tar", 1, "",
       "kelzo: --shard needs a share K/N of the segments, 1 <= K <= N, such as 2/3, not '4/3' (kelzo "
       "--help lists the options)\n",
       {}, {"a.kz"}},
      {"a share is made, never read", "", "-t --shard=1/2 a.kz", 1, "",
       "kelzo: --shard applies when an archive is created (kelzo --help lists the options)\n", {}, {"a.kz"}},
      {"--xattrs-include needs --xattrs", "", "--xattrs-include='user.*' -0 a.kz one.tar", 1, "",
       "kelzo: --xattrs-include chooses among the extended attributes that --xattrs keeps; give --xattrs too "
       "(kelzo --help lists the options)\n",
       {}, {"a.kz"}},
      {"--xattrs-exclude without a pattern", "", "--xattrs --xattrs-exclude", 1, "",
       "kelzo: --xattrs-exclude needs a pattern (kelzo --help lists the options)\n", {}, {}},
      {"--xattrs with nothing to keep", "", "--xattrs --xattrs-exclude='*' -0 a.kz one.tar", 0,
       "11\tone.tar:  ->   12   \n11 -> 35\n", "", {"a.kz"}, {}},
      {"a small input stays one segment with -j", "", "--threads=8 -0 a.kz one.tar sub/two.tar", 0,
       "11\tone.tar:  ->   12   \n7\tsub/two.tar:  ->    8   \n18 -> 58\n", "", {"a.kz"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_inputs(dir.path());
    // Rows that give -C out need the directory to exist beforehand: a missing one is an error, as
    // the row with "nowhere" expects.
    fs::create_directory(dir / "out");
    // Offered on standard input to every row. The row that creates a.kz without naming files
    // depends on it and must store the same two files in the same order to reach 18 -> 58; an
    // empty line closes the list.
    std::string names = "one.tar\nsub/two.tar\n\n";
    if (*c.prepare != '\0') {
      RunResult p = run_kelzo(dir.path(), c.prepare);
      // A fatal check, because the rest of the row would mean nothing without its archive; it
      // leaves the test function, so later rows do not run either.
      ASSERT_EQ(p.status, 0) << p.err;
      // A dictionary file found after the checked run then comes from that run and not from the
      // preparation. Removing a file that is not there is no error.
      fs::remove(dir / "temp_ZOLB_dict1.dic");
    }
    RunResult r = run_kelzo(dir.path(), c.args, &names);
    // From here on the checks are not fatal, so one run shows every mismatch of a row and goes on
    // with the next.
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(cut_after_sizes(r.out), c.out);
    EXPECT_EQ(r.err, c.err);
    for (const char* f : c.present) EXPECT_TRUE(fs::exists(dir / f)) << f;
    for (const char* f : c.absent) EXPECT_FALSE(fs::exists(dir / f)) << f;
  }
}

// An archive as any writer of the format makes it: level 0, no trailer.
const std::string plain_archive = std::string("kelzo -0\r\n11\tone.tar\r\n7\tsub/two.tar\r\n\x1A") +
                                  '\0' + "first file\n" + '\0' + "second\n";

// An archive without a trailer has only names and sizes to show: the listing drops the time and
// mode columns, says "no checksums" and still ends with status 0. With -q only the line of totals
// remains.
TEST(Options, ListingWithoutTrailer) {
  ScratchDir dir;
  write_file(dir / "a.kz", plain_archive);
  RunResult r = run_kelzo(dir.path(), "-l a.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "      Size  Name\n        11  one.tar\n         7  sub/two.tar\n"
            "        18  2 files, level 0, 58 bytes in the archive, no checksums\n");
  EXPECT_EQ(r.err, "");
  r = run_kelzo(dir.path(), "--list -q a.kz");
  EXPECT_EQ(r.out, "        18  2 files, level 0, 58 bytes in the archive, no checksums\n");
  EXPECT_TRUE(fs::exists(dir / "a.kz"));
  EXPECT_FALSE(fs::exists(dir / "temp_ZOLB_dict1.dic")) << "listing writes nothing";
  // A header without its end.
  write_file(dir / "cut.kz", plain_archive.substr(0, 25));
  // The 25 bytes are the 10 of the first line, the 12 of one.tar's line and the first 3 of the
  // next, "7", a tab and "s". The 0x1A that ends a header is missing, and the file line that did
  // arrive whole must not be listed.
  r = run_kelzo(dir.path(), "-l cut.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Archive cut.kz is incomplete\n");
}

namespace {

// A level-0 archive kelzo made of one.tar (mode 0640) and sub/two.tar (0755),
// both last modified at 2026-01-02 03:04:05 UTC.
std::string make_archive_with_trailer(const fs::path& dir) {
  write_inputs(dir);
  // The modes are set explicitly so that the umask of whoever runs the tests cannot change what
  // the listing shows.
  fs::permissions(dir / "one.tar", fs::perms(0640));
  fs::permissions(dir / "sub/two.tar", fs::perms(0755));
  // The first entry is the access time and the second the modification time, which is the one the
  // listing prints.
  const timespec times[2] = {{1767323045, 0}, {1767323045, 0}};
  // This has to come after the files are written, since writing would set the modification time to
  // now; changing the mode does not touch it.
  for (const char* f : {"one.tar", "sub/two.tar"})
    EXPECT_EQ(::utimensat(AT_FDCWD, (dir / f).c_str(), times, 0), 0);
  RunResult r = run_kelzo(dir, "-q -0 a.kz one.tar sub/two.tar");
  // A fatal ASSERT returns without a value and so does not compile in a function that returns a
  // string; callers check the returned bytes themselves.
  EXPECT_EQ(r.status, 0) << r.err;
  // ListingAndTesting expects a.kz to be the only thing in the directory, so the dictionary file
  // has to go.
  fs::remove(dir / "temp_ZOLB_dict1.dic");
  return read_file(dir / "a.kz");
}

}  // namespace

// Listing and testing a good archive, one with a damaged file, one with a
// damaged trailer and one without a trailer.
TEST(Options, ListingAndTesting) {
  ScratchDir dir;
  const std::string good = make_archive_with_trailer(dir.path());
  // Being longer than the plain archive is what shows that a trailer is there. Together with the
  // next check it makes plain_archive.size() the offset where the trailer starts, which the two
  // damaged copies rely on.
  ASSERT_GT(good.size(), plain_archive.size());
  ASSERT_EQ(good.substr(0, plain_archive.size()), plain_archive) << "the format's bytes come first";
  // The listing counts the file as it is, trailer included, while the statistics of -t count the
  // 58 bytes without it.
  const std::string total =
      "        18  2 files, level 0, " + std::to_string(good.size()) + " bytes in the archive\n";
  std::string bad_file = good;
  // Offset 55 of the 58 bytes: "second" and its newline fill offsets 51 to 57, so this turns the n
  // into N. Sizes and header stay right, and only the file's checksum can tell.
  bad_file[plain_archive.size() - 3] ^= 0x20;  // inside sub/two.tar's bytes
  std::string bad_trailer = good;
  // This byte lies 30 bytes into the trailer, so header and stored data stay as they were and only
  // the trailer's own checksum fails.
  bad_trailer[plain_archive.size() + 30] ^= 0x01;
  // With the inputs gone, any file found next to a.kz later was written by -l or -t.
  fs::remove(dir / "one.tar");
  fs::remove_all(dir / "sub");

  // Unlike the table's rows, these are given the archive's bytes and not a run that makes them.
  // The expected texts are strings because some contain the size of the archive, known only at run
  // time. The rows pair up: the damaged file passes -l with status 0, as nothing is decoded, and
  // fails -t, while the damaged trailer fails both.
  struct Case {
    const char* what;
    const std::string* archive;
    const char* args;
    int status;
    std::string out, err;
  } cases[] = {
      {"listing with times and permissions", &good, "-l a.kz", 0,
       "      Size  Modified          Mode        Name\n"
       "        11  2026-01-02 03:04  -rw-r-----  one.tar\n"
       "         7  2026-01-02 03:04  -rwxr-xr-x  sub/two.tar\n" + total,
       ""},
      {"listing a damaged file: nothing is decoded, nothing found", &bad_file, "-l a.kz", 0,
       "      Size  Modified          Mode        Name\n"
       "        11  2026-01-02 03:04  -rw-r-----  one.tar\n"
       "         7  2026-01-02 03:04  -rwxr-xr-x  sub/two.tar\n" + total,
       ""},
      {"listing with a damaged trailer", &bad_trailer, "-l a.kz", 1,
       "      Size  Name\n        11  one.tar\n         7  sub/two.tar\n" +
           total.substr(0, total.size() - 1) + ", no checksums\n",
       "a.kz: trailer damaged (its checksum does not hold)\n"},
      {"testing a good archive", &good, "-t a.kz", 0,
       "11\tone.tar: ok\n7\tsub/two.tar: ok\n58 -> 18\n", ""},
      {"testing a damaged file", &bad_file, "--test a.kz", 1,
       "11\tone.tar: ok\n7\tsub/two.tar: damaged\n58 -> 18\n", ""},
      {"testing with a damaged trailer", &bad_trailer, "-t a.kz", 1,
       // Without a trailer to trust, the statistics count the whole file.
       "11\tone.tar: decoded\n7\tsub/two.tar: decoded\n" + std::to_string(good.size()) +
           " -> 18\n",
       "a.kz: trailer damaged (its checksum does not hold); files are decoded unchecked\n"},
      {"testing an archive without checksums", &plain_archive, "-t a.kz", 0,
       "11\tone.tar: decoded\n7\tsub/two.tar: decoded\n58 -> 18\n",
       unchecked_notice("a.kz")},
      {"quiet testing", &bad_file, "-t -q a.kz", 1, "58 -> 18\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one directory, so each overwrites the archive of the row before; the check at
    // the end of the loop keeps leftovers from reaching the next one.
    write_file(dir / "a.kz", *c.archive);
    // The listing shows local time, so the zone is fixed to make 03:04 come out on every machine.
    RunResult r = run_kelzo(dir.path(), c.args, nullptr, "TZ=UTC");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(cut_after_sizes(r.out), c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> left;
    // The order in which a directory is read is unspecified, which does no harm while exactly one
    // entry is expected.
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"a.kz"}) << "-l and -t write nothing";
  }
}

TEST(Options, HelpAndVersion) {
  ScratchDir dir;
  // A run without arguments prints the plain usage text, taken here as the reference for the start
  // of both help outputs instead of a copy kept in the test.
  RunResult usage = run_kelzo(dir.path(), "");
  for (const char* arg : {"-h", "--help"}) {
    RunResult r = run_kelzo(dir.path(), arg);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The usage text exactly as the format has it, then the options.
    ASSERT_GT(r.out.size(), usage.out.size());
    EXPECT_EQ(r.out.substr(0, usage.out.size()), usage.out);
    for (const char* option : {"-l, --list", "-t, --test", "-x, --extract", "-C, --directory",
                               "-q, --quiet", "-O, --to-stdout", "--overwrite", "--exclude=PATTERN",
                               "--null", "--version", "find dir -type f -print0 | kelzo"})
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  RunResult v = run_kelzo(dir.path(), "--version");
  EXPECT_EQ(v.status, 0);
  // The match has to cover the whole output, so an extra line or a suffix after the three numbers
  // fails.
  EXPECT_TRUE(std::regex_match(v.out, std::regex("kelzo [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
  // This covers all four runs made in the directory, the one without arguments included.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "no dictionary file for help or version";
}

// A directory argument stores in its header and coded stream what naming its
// regular files one by one in byte order stores; its directories (empty ones
// too), links and FIFOs go to the trailer alone, and come back on extraction.
TEST(Options, DirectoryArgument) {
  ScratchDir dir;
  // The names are chosen to test the order: by bytes "tree/a.tar" comes before
  // "tree/a/deep/c.tar", since '.' is 0x2E and '/' is 0x2F. A walk that finished directory a
  // before looking at a.tar would store them the other way round.
  write_file(dir / "tree/b.tar", "bee\n");
  write_file(dir / "tree/a/deep/c.tar", "sea\n");
  write_file(dir / "tree/a.tar", "ay\n");
  fs::create_directories(dir / "tree/empty/nested");
  fs::create_symlink("b.tar", dir / "tree/link.tar");
  // Opening a FIFO for reading waits until someone writes, so a walk that read it like a regular
  // file would hang here.
  ASSERT_EQ(::mkfifo((dir / "tree/pipe").c_str(), 0600), 0);

  RunResult walked = run_kelzo(dir.path(), "-0 walked.kz tree/");
  EXPECT_EQ(walked.status, 0) << walked.err;
  EXPECT_EQ(walked.err, "");
  // The order of these arguments is the order of the stored files, so it has to be the byte order
  // the walk uses.
  RunResult named = run_kelzo(dir.path(), "-0 named.kz tree/a.tar tree/a/deep/c.tar tree/b.tar");
  ASSERT_EQ(named.status, 0) << named.err;
  // Everything before the trailers is the same, byte for byte.
  const std::string walked_bytes = read_file(dir / "walked.kz"), named_bytes = read_file(dir / "named.kz");
  // Works on an archive of one segment with a trailer, which is at least 20 bytes long. The last
  // 20 bytes begin with the trailer's length, four bytes with the highest first, and that length
  // counts the 20 bytes too. The casts to unsigned char keep a byte of 0x80 or more from being
  // sign-extended into the higher ones.
  auto before_trailer = [](const std::string& bytes) {
    const std::size_t at = bytes.size() - 20;
    const uint32_t length = (uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
                            (uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
                            (uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
                            uint32_t{static_cast<unsigned char>(bytes[at + 3])};
    return bytes.substr(0, bytes.size() - length);
  };
  EXPECT_EQ(before_trailer(walked_bytes), before_trailer(named_bytes));
  // The version is the fifth byte of the trailer, at offset 4. Plain files alone keep version 1;
  // the directories, link and FIFO need sections and so another version.
  EXPECT_NE(walked_bytes[before_trailer(walked_bytes).size() + 4], 1) << "trailer version: one with sections";
  EXPECT_EQ(named_bytes[before_trailer(named_bytes).size() + 4], 1) << "trailer version";
  // The file lines as for the names, then one line per tree entry.
  const std::string tree_lines =
      "tree/: stored\ntree/a/: stored\ntree/a/deep/: stored\ntree/empty/: stored\n"
      "tree/empty/nested/: stored\ntree/link.tar -> b.tar: stored\ntree/pipe: stored\n";
  // Finds where the last line begins, skipping the newline that ends the output, so that the tree
  // lines can be put in just before the statistics.
  const std::size_t stats = named.out.rfind('\n', named.out.size() - 2) + 1;
  // The sizes agree although the walked archive has the larger trailer, since the statistics do
  // not count trailers.
  EXPECT_EQ(cut_after_sizes(walked.out),
            cut_after_sizes(named.out.substr(0, stats) + tree_lines + named.out.substr(stats)));
  // What the walk finds is excluded, entries too.
  RunResult excluded = run_kelzo(dir.path(), "--exclude=link.tar --exclude='p?pe' -0 excluded.kz tree/");
  EXPECT_EQ(excluded.status, 0) << excluded.err;
  EXPECT_EQ(excluded.err, "");
  // Leaving out the link and the FIFO changes nothing before the trailer, because neither has a
  // line in the header or any stored data.
  EXPECT_EQ(before_trailer(read_file(dir / "excluded.kz")), before_trailer(named_bytes));

  // Extracted elsewhere, the tree comes back with its link and empty directories.
  fs::create_directory(dir / "out");
  RunResult x = run_kelzo(dir.path(), "-q -C out walked.kz");
  ASSERT_EQ(x.status, 0) << x.err;
  std::vector<std::string> found;
  // The iterator does not follow links to directories by default, so each entry is met once. The
  // "@" tells a restored link from a regular file of the same name.
  for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
    found.push_back(e.path().lexically_relative(dir / "out").string() + (e.is_symlink() ? "@" : ""));
  // Directory order is unspecified, so the list is sorted to match the expected one, which is in
  // byte order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"tree", "tree/a", "tree/a.tar", "tree/a/deep", "tree/a/deep/c.tar",
                                             "tree/b.tar", "tree/empty", "tree/empty/nested",
                                             "tree/link.tar@", "tree/pipe"}));
  EXPECT_TRUE(fs::is_fifo(dir / "out/tree/pipe"));
  EXPECT_EQ(read_file(dir / "out/tree/a/deep/c.tar"), "sea\n");
  // Reads the link's own text, which must still be the relative "b.tar" and not a path resolved
  // when the tree was stored.
  EXPECT_EQ(fs::read_symlink(dir / "out/tree/link.tar"), "b.tar");
}

namespace {

// Runs kelzo in dir with standard error (and standard output too when
// stdout_file is empty) on a pseudo-terminal of rows x columns; returns what
// the terminal got.
std::string run_on_terminal(const fs::path& dir, const std::vector<std::string>& args,
                            const std::string& stdout_file, int& status,
                            const std::string& interrupt_at = "", unsigned short rows = 24,
                            unsigned short columns = 100) {
  int master = -1;
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = columns;
  // The child gets the new terminal as its standard input, output and error and as its controlling
  // terminal; the parent reads all of that from master.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    // The child leaves with _exit when something fails, so it never returns into the test program
    // or runs the exit handlers copied from it.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    // Done after the change of directory, so the file name is relative to dir. Only standard
    // output moves; standard error stays on the terminal.
    if (!stdout_file.empty() && std::freopen(stdout_file.c_str(), "w", stdout) == nullptr)
      ::_exit(127);
    ::setenv("TERM", "xterm", 1);
    std::vector<char*> argv;
    std::string binary = KELZO_BINARY;
    argv.push_back(binary.data());
    // execv takes pointers to writable characters, so the arguments are copied. The vector must
    // not grow once its pointers are in argv.
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  std::string seen;
  char buffer[4096];
  bool interrupted = false;
  for (;;) {
    // Once the child has closed its side, Linux reports an error here rather than an end of file,
    // so both count as the normal end. Reading everything before waiting also matters: a child
    // blocked on a full terminal buffer would never exit.
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    // The search runs over all that was seen so far, so a sequence split between two reads is
    // still found. The flag limits it to one signal, and the loop then goes on reading to collect
    // what the run prints while it ends.
    if (!interrupt_at.empty() && !interrupted && seen.find(interrupt_at) != std::string::npos) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  ::close(master);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // Follows the shell's convention: a run ended by SIGINT, signal 2, gives 130. A run that could
  // not be started gives 127.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return seen;
}

// Bytes that take level 1 more than a quarter of a second to code.
std::string slow_bytes(std::size_t n) {
  // A linear congruential generator with a fixed start, so every run gets the same bytes, and ones
  // that hardly compress.
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    // The arithmetic is unsigned and wraps modulo 2 to the 32nd, which is well defined.
    x = x * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after very short
    // periods; the lowest one merely alternates.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace

TEST(Options, ProgressLineOnATerminal) {
  ScratchDir dir;
  // 1 << 20 is 1048576 bytes, shown as "1.0 MiB" in the progress line and in full in the per-file
  // and statistics lines.
  write_file(dir / "big.tar", slow_bytes(1 << 20));
  int status = -1;
  // Standard output to a file: the line is redrawn in place and erased.
  std::string seen = run_on_terminal(dir.path(), {"-1", "a.kz", "big.tar"}, "out.txt", status);
  ASSERT_EQ(status, 0) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex("\r *[0-9]+%  [0-9.]+ [KM]iB of 1.0 MiB  .* elapsed")))
      << seen;
  // These four characters return to the first column and erase to the end of the line, so nothing
  // of the progress line is left on the screen.
  EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << "erased at the end";
  EXPECT_EQ(read_file(dir / "out.txt").find('%'), std::string::npos) << "nothing on standard output";

  // Standard output on the same terminal: the line keeps to the last row, and
  // the scrolling region is given back at the end.
  fs::remove(dir / "a.kz");
  seen = run_on_terminal(dir.path(), {"-1", "a.kz", "big.tar"}, "", status);
  ASSERT_EQ(status, 0) << seen;
  // On 24 rows this sets the scrolling region to rows 1 to 23, so per-file lines scroll above
  // while row 24 stays free for the progress line. The next two sequences move the cursor to that
  // row and reset the region to the full screen.
  EXPECT_NE(seen.find("\033[1;23r"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\033[24;1H"), std::string::npos);
  EXPECT_NE(seen.find("\033[r"), std::string::npos);
  EXPECT_NE(seen.find("1048576\tbig.tar: "), std::string::npos) << "the per-file line stays";

  // Interrupted while it holds the last row, the run gives it back and ends
  // by the signal, leaving no archive.
  fs::remove(dir / "a.kz");
  // The signal goes out when the cursor is first sent to row 24, that is while the region is set.
  // The input has to take long enough to code that the run is still busy then.
  seen = run_on_terminal(dir.path(), {"-1", "a.kz", "big.tar"}, "", status, "\033[24;1H");
  EXPECT_EQ(status, 128 + SIGINT) << seen;
  const std::size_t region = seen.find("\033[1;23r");
  ASSERT_NE(region, std::string::npos) << seen;
  // Searched from the place where the region was set, so that a reset printed earlier could not
  // pass for the one that gives the row back.
  EXPECT_NE(seen.find("\033[r", region), std::string::npos) << seen;
  EXPECT_FALSE(fs::exists(dir / "a.kz"));

  // Quiet: the overall line still shows on standard error, standard output
  // has the statistics line alone.
  fs::remove(dir / "a.kz");
  seen = run_on_terminal(dir.path(), {"-q", "-1", "a.kz", "big.tar"}, "out.txt", status);
  ASSERT_EQ(status, 0) << seen;
  EXPECT_NE(seen.find(" of 1.0 MiB"), std::string::npos) << seen;
  // Searching backwards from position 0 can only match at the start, so this says that the file
  // begins with the statistics line and no per-file line comes before it.
  EXPECT_EQ(read_file(dir / "out.txt").rfind("1048576 -> ", 0), 0u);
}

// A terminal that reports no size (a pseudo-terminal whose window is 0 x 0,
// as one nobody sized is) is taken as 80 x 24: the line shows while the file
// is coded, creating, testing, comparing and extracting, on the bottom row
// when the per-file lines share the terminal, cut to 79 columns.
TEST(Options, ProgressLineOnATerminalOfNoSize) {
  ScratchDir dir;
  write_file(dir / "big.tar", slow_bytes(1 << 20));
  fs::create_directories(dir / "out");
  struct Step {
    const char* what;
    std::vector<std::string> args;
    const char* stdout_file;
  };
  // The order matters: the first step makes the a.kz that the others read. The compare step finds
  // big.tar still in place, and the extract step writes to out, which the last check of the test
  // reads.
  const Step steps[] = {
      {"create", {"-1", "a.kz", "big.tar"}, ""},
      {"test", {"-t", "a.kz"}, ""},
      {"compare", {"a.kz"}, ""},
      {"extract", {"-C", "out", "a.kz"}, ""},
      {"test, the line on its own", {"-t", "a.kz"}, "out.txt"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    int status = -1;
    // The two zeros are the rows and columns the terminal reports; the empty string means that no
    // signal is sent.
    const std::string seen = run_on_terminal(dir.path(), step.args, step.stdout_file, status, "", 0, 0);
    ASSERT_EQ(status, 0) << seen;
    const std::size_t line = seen.find(" elapsed");
    ASSERT_NE(line, std::string::npos) << seen.substr(0, 400);
    // The scrolling region is expected only when per-file lines share the terminal. Its 1;23 is
    // what the assumed 24 rows give.
    if (*step.stdout_file == '\0') {
      EXPECT_NE(seen.find("\033[1;23r"), std::string::npos) << seen.substr(0, 400);
      EXPECT_LT(line, seen.find(" bpc)")) << "before the statistics line";
    }
  }
  // Compared as a plain truth value so that a mismatch does not print two files of 1 MiB.
  EXPECT_TRUE(read_file(dir / "out/big.tar") == read_file(dir / "big.tar"));
}
