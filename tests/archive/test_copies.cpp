// Files of identical content in a walked tree: stored next to each other in
// one segment, and as copy entries of the tree when the archive is cut into
// segments, made again from their source on extraction, and refused with a
// source that does not come out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/run_util.h"
#include "format/segments.h"
#include "format/trailer.h"
#include "platform/file.h"

namespace kelzo {
namespace {

using namespace kelzo_test;

// Uses lstat, so a symbolic link would be described itself rather than its target. On failure the
// expectation is recorded, the zeroed struct is returned and the calling test goes on.
struct stat status_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// UTIME_OMIT leaves the access time alone; the modification time gets 250 nanoseconds, so a
// comparison of tv_nsec has a non-zero value to check. A failed ASSERT returns from this helper
// only, not from its caller.
void set_mode_and_time(const fs::path& p, mode_t mode, int64_t seconds) {
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 250}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Rewrites every segment's trailer through change (segment index, its
// trailer, what its header lists), each with its checksum made good again.
void rewrite_trailers(const fs::path& archive,
                      const std::function<void(std::size_t, Trailer&, const SegmentContents&)>& change) {
  // Works on the whole archive in memory and writes it back as the last step, so an assertion that
  // fails earlier leaves the archive as it was.
  const std::string bytes = read_file(archive);
  File file = File::open_read(archive.string());
  ASSERT_TRUE(file.is_open());
  const std::vector<SegmentExtent> extents = find_segments(file, static_cast<int64_t>(bytes.size()));
  std::string out;
  for (std::size_t k = 0; k < extents.size(); ++k) {
    const SegmentExtent& e = extents[k];
    ASSERT_TRUE(e.intact) << k;
    File view = file.range(e.start, e.length);
    const SegmentContents contents = read_segment_contents(view, e);
    Trailer t = e.trailer;
    change(k, t, contents);
    // The trailer offset counts from the segment's start, so it is also the number of bytes to
    // take over unchanged before the newly encoded trailer. Nothing but trailers can differ
    // afterwards.
    out += bytes.substr(static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.trailer.trailer_offset()));
    out += encode_trailer(t);
  }
  // The archive is closed before the same path is written again.
  file.close();
  write_file(archive, out);
}

// Every test gets this tree afresh in a scratch directory of its own, so it may alter or damage
// files freely. Archives go beside src and out, which is why commands run in either name them as
// ../s.kz.
class Copies : public ::testing::Test {
 protected:
  // src/t: a file larger than a segment and two copies of it, a small file
  // and a copy of it across the tree, and files of their own in between;
  // the copies have modes and times of their own.
  void SetUp() override {
    const fs::path t = scratch_ / "src/t";
    big_ = sample(1, 150000);
    small_ = sample(2, 3000);
    write_file(t / "a/big", big_);
    write_file(t / "a/small", small_);
    write_file(t / "m/other", sample(3, 40000));
    write_file(t / "m/more", sample(4, 40000));
    write_file(t / "x/big", big_);
    write_file(t / "y/big copy", big_);
    write_file(t / "z/small", small_);
    // Modes and times are set after all the writing, as a later write would replace the
    // modification time. The copies' modes differ from each other, 0600 and 0640, so a copy given
    // its source's metadata would show.
    set_mode_and_time(t / "x/big", 0600, 1500000000);
    set_mode_and_time(t / "z/small", 0640, 1500001000);
    fs::create_directories(scratch_ / "out");
  }

  // Runs the program inside dir, a directory below the scratch one that must already exist. The
  // arguments are one string, so a name with a space in it needs quotes.
  RunResult kelzo(const std::string& dir, const std::string& args) {
    return run_kelzo(scratch_ / dir, args, nullptr, "TZ=UTC " + hang_guard);
  }

  // The stored file names as -l lists them, in order.
  std::vector<std::string> listed(const std::string& archive) {
    const RunResult l = kelzo(".", "-l " + archive);
    EXPECT_EQ(l.status, 0) << l.err;
    std::vector<std::string> names;
    // Skips the heading line. The loop then takes only lines closed by a line end.
    std::size_t start = l.out.find('\n') + 1;
    for (std::size_t end; (end = l.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = l.out.substr(start, end - start);
      const std::size_t name = line.find("  t/");
      // A line counts when it has a '-' at index 30 and a name starting with t/ after two spaces,
      // and is no "copy of" line. The size is tested first so that the index stays in range.
      if (name != std::string::npos && line.find("copy of") == std::string::npos && line.size() > 30 && line[30] == '-')
        names.push_back(line.substr(name + 2));
    }
    return names;
  }

  // 64K is 65536 bytes, so the 150000 bytes of big_ do not fit in one segment's worth.
  const std::string segments_ = "-j 2 --segment-size=64K -1";
  std::string big_, small_;
  ScratchDir scratch_;
};

TEST_F(Copies, OneSegmentStoresEachCopyRightAfterItsFirst) {
  const RunResult made = kelzo("src", "-1 ../one.kz t");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(listed("one.kz"), (std::vector<std::string>{"t/a/big", "t/x/big", "t/y/big copy", "t/a/small",
                                                        "t/z/small", "t/m/more", "t/m/other"}));
  // The same tree with bytes of their own in the copies' place costs those
  // bytes; the copies cost next to nothing.
  const std::string altered = "src/altered/t";
  // The altered tree lies beside src/t, not within it, so the recursive copy cannot run into its
  // own output.
  fs::create_directories(scratch_ / "src/altered");
  fs::copy(scratch_ / "src/t", scratch_ / altered, fs::copy_options::recursive);
  // Seeds 11, 12 and 13 are used by no other file, so the three files no longer repeat anything.
  // Each keeps its size, as that is read before the file is overwritten.
  int seed = 10;
  for (const char* name : {"x/big", "y/big copy", "z/small"})
    write_file(scratch_ / altered / name, sample(++seed, fs::file_size(scratch_ / altered / name)));
  ASSERT_EQ(kelzo("src/altered", "-1 ../../altered.kz t").status, 0);
  // Only t/a and t/m: the four files without any copy, as the base both other archives are
  // measured against.
  ASSERT_EQ(kelzo("src", "-1 ../alone.kz t/a t/m").status, 0);
  const auto plain = fs::file_size(scratch_ / "one.kz"), alone = fs::file_size(scratch_ / "alone.kz");
  // The altered files add 303000 bytes of input (150000 + 150000 + 3000); the true copies may cost
  // at most a twentieth of what those cost. The sizes are unsigned, so an archive smaller than the
  // base would wrap to a huge difference and fail as well.
  EXPECT_LT(plain - alone, (fs::file_size(scratch_ / "altered.kz") - alone) / 20)
      << plain << " bytes; without the copies " << alone;

  const RunResult x = kelzo("out", "-q ../one.kz");
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(scratch_ / "out/t/y/big copy"), big_);
  // The mask 07777 drops the file type bits and keeps the permissions.
  EXPECT_EQ(status_of(scratch_ / "out/t/x/big").st_mode & 07777, 0600u);

  // Files named one by one keep the order given.
  ASSERT_EQ(kelzo("src", "-1 ../named.kz t/a/big t/m/other t/x/big").status, 0);
  EXPECT_EQ(listed("named.kz"), (std::vector<std::string>{"t/a/big", "t/m/other", "t/x/big"}));
}

TEST_F(Copies, SegmentsStoreCopiesAsEntriesThatComeBackWhole) {
  const RunResult made = kelzo("src", segments_ + " ../s.kz t");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("t/x/big copy of t/a/big: stored\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("t/z/small copy of t/a/small: stored\n"), std::string::npos) << made.out;
  // The listing shows a copy as the file it is, after the stored files.
  EXPECT_EQ(listed("s.kz"), (std::vector<std::string>{"t/a/big", "t/a/small", "t/m/more", "t/m/other", "t/x/big",
                                                      "t/y/big copy", "t/z/small"}));

  const RunResult x = kelzo("out", "../s.kz");
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_NE(x.out.find("t/y/big copy copy of t/a/big: extracted"), std::string::npos) << x.out;
  EXPECT_EQ(read_file(scratch_ / "out/t/x/big"), big_);
  EXPECT_EQ(read_file(scratch_ / "out/t/y/big copy"), big_);
  EXPECT_EQ(read_file(scratch_ / "out/t/z/small"), small_);
  // The metadata must be the copy's own, not its source's. The file y/big copy had nothing set by
  // hand, so it checks whatever time its writing left.
  for (const char* name : {"x/big", "z/small", "y/big copy"}) {
    const struct stat a = status_of(scratch_ / "src/t" / name), b = status_of(scratch_ / "out/t" / name);
    EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << name;
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << name;
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << name;
  }

  // Compared: identical, then a copy that differs on disk.
  const RunResult again = kelzo("out", "../s.kz");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("t/z/small copy of t/a/small: identical"), std::string::npos) << again.out;
  std::string changed = small_;
  // One flipped bit keeps the length, so the first difference is at offset 100, the position the
  // message must give.
  changed[100] ^= 1;
  write_file(scratch_ / "out/t/z/small", changed);
  const RunResult differs = kelzo("out", "../s.kz");
  EXPECT_EQ(differs.status, 1);
  EXPECT_NE(differs.out.find("t/z/small copy of t/a/small: differ at 100:"), std::string::npos) << differs.out;

  const RunResult t = kelzo(".", "-t s.kz");
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("t/x/big copy of t/a/big: ok\n"), std::string::npos) << t.out;

  // -O: a copy alone, and a source with its copy after it.
  const RunResult o = kelzo(".", "-O s.kz 't/y/big copy' t/a/small t/z/small");
  EXPECT_EQ(o.status, 0) << o.err;
  // Output follows without separators: 150000 bytes, then 3000 twice. The copy t/y/big copy is
  // named without its source and still yields the full content.
  EXPECT_EQ(o.out, big_ + small_ + small_);

  // -x of copies alone: their sources' segments are decoded, the sources
  // are not written.
  fs::create_directories(scratch_ / "one");
  const RunResult one = kelzo("one", "-q -x ../s.kz t/x/big t/z/small");
  EXPECT_EQ(one.status, 0) << one.err;
  std::set<std::string> found = tree(scratch_ / "one");
  // The dictionary file may be left in the working directory by the run and is no part of the
  // archive; erasing a name that is absent does nothing.
  found.erase("temp_ZOLB_dict1.dic");
  EXPECT_EQ(found, (std::set<std::string>{"t", "t/x", "t/x/big", "t/z", "t/z/small"}));
  EXPECT_EQ(read_file(scratch_ / "one/t/x/big"), big_);
  EXPECT_EQ(status_of(scratch_ / "one/t/z/small").st_mode & 07777, 0640u);
}

TEST_F(Copies, ADamagedSourceRefusesItsCopy) {
  ASSERT_EQ(kelzo("src", segments_ + " ../s.kz t").status, 0);
  rewrite_trailers(scratch_ / "s.kz", [](std::size_t, Trailer& t, const SegmentContents& contents) {
    // Entries of the header and file records of the trailer run in parallel, so index i finds the
    // record of t/a/small. Flipping a bit of its checksum makes the correctly decoded bytes fail
    // their check, with the coded data untouched.
    for (std::size_t i = 0; i < contents.entries.size(); ++i)
      if (contents.entries[i].name == "t/a/small") t.files[i].checksum ^= 1;
  });
  const RunResult x = kelzo("out", "-q ../s.kz");
  EXPECT_EQ(x.status, 1);
  EXPECT_NE(x.err.find("t/z/small: not made, for t/a/small was not extracted\n"), std::string::npos) << x.err;
  EXPECT_FALSE(fs::exists(scratch_ / "out/t/z/small"));
  EXPECT_EQ(read_file(scratch_ / "out/t/x/big"), big_) << "the other copies come back";

  const RunResult t = kelzo(".", "-t s.kz");
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.out.find("t/z/small copy of t/a/small: damaged\n"), std::string::npos) << t.out;

  // Here the source is not asked for, yet its failed check must still stop the copy and be
  // reported.
  fs::create_directories(scratch_ / "one");
  const RunResult one = kelzo("one", "-q -x ../s.kz t/z/small");
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("t/z/small: not made, for t/a/small was not extracted\n"), std::string::npos) << one.err;
}

TEST_F(Copies, ASourceStoredAgainByAnAppendRefusesItsCopy) {
  ASSERT_EQ(kelzo("src", segments_ + " ../s.kz t").status, 0);
  // The append puts a second t/a/small in the archive, while the copy entry for t/z/small still
  // means the first content. Making the copy from the newer file would give it wrong bytes, so it
  // is refused, and the copies of t/a/big are unaffected.
  write_file(scratch_ / "src/t/a/small", "changed since\n");
  ASSERT_EQ(kelzo("src", "--append -1 ../s.kz t/a/small").status, 0);
  const RunResult x = kelzo("out", "-q ../s.kz");
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.err, "t/z/small: not made, for t/a/small was stored again after it\n");
  EXPECT_EQ(read_file(scratch_ / "out/t/a/small"), "changed since\n");
  EXPECT_FALSE(fs::exists(scratch_ / "out/t/z/small"));
  EXPECT_EQ(read_file(scratch_ / "out/t/y/big copy"), big_);
}

TEST_F(Copies, HostileCopyEntriesAreRefused) {
  ASSERT_EQ(kelzo("src", segments_ + " ../s.kz t").status, 0);
  rewrite_trailers(scratch_ / "s.kz", [](std::size_t, Trailer& t, const SegmentContents&) {
    // Segments whose trailer has no tree are left as they are; the entries are added only where a
    // tree is already stored.
    if (t.tree.empty()) return;
    const std::vector<TreeEntry> hostile = {
        {TreeEntryType::copy, 0644, 1500000000, 0, "t/not stored", "t/no such file"},
        {TreeEntryType::copy, 0644, 1500000000, 0, "t/itself", "t/itself"},
        {TreeEntryType::copy, 0644, 1500000000, 0, "../outside", "t/a/small"},
        {TreeEntryType::copy, 0644, 1500000000, 0, "t/of a directory", "t/a"},
    };
    for (const TreeEntry& e : hostile) {
      t.tree.push_back(e);
      // Owners, when present, go one to each tree entry, so each added entry repeats the last
      // owner to keep the two lists the same length.
      if (!t.owners.empty()) t.owners.push_back(t.owners.back());
    }
  });
  const RunResult x = kelzo("out", "-q ../s.kz");
  EXPECT_EQ(x.status, 1);
  EXPECT_NE(x.err.find("t/not stored: not made, for t/no such file was not extracted\n"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("t/itself: not made, for t/itself was not extracted\n"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("../outside: name leads outside the working directory"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("t/of a directory: not made, for t/a was not extracted\n"), std::string::npos) << x.err;
  // From out, the name ../outside would land directly in the scratch directory, so that is where
  // its absence is checked.
  EXPECT_FALSE(fs::exists(scratch_ / "outside"));
  EXPECT_FALSE(fs::exists(scratch_ / "out/t/itself"));
  // A genuine copy in the same tree is still made, so refusing the bad entries does not end the
  // work.
  EXPECT_EQ(read_file(scratch_ / "out/t/z/small"), small_);
}

}  // namespace
}  // namespace kelzo
