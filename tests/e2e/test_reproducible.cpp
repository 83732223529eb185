// --reproducible: two copies of one tree that differ in everything but
// their names, contents, modes and links (inode numbers, the order they were
// made in, and so their directory order where a filesystem lists in that
// order, owners, times later than SOURCE_DATE_EPOCH, the order of the names
// given) give byte-identical archives, in one segment and in
// several; extraction gives the clamped times; a SOURCE_DATE_EPOCH that is
// not a plain count of seconds is refused, and so is the option where no
// archive is made.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

constexpr int64_t source_date = 1600000000;

void set_time(const fs::path& p, int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

class Reproducible : public ::testing::Test {
 protected:
  // copy/tree and copy/top.txt, made in the order given (or its reverse),
  // with times from time_base on (nanoseconds nanoseconds). Two entries keep
  // the same time in every copy: old.txt, earlier than the source date, and
  // edge.txt, half a second after it.
  void make_copy(const std::string& copy, bool reversed, int64_t time_base, long nanoseconds, bool nobody) {
    const fs::path root = scratch_ / copy;
    const std::vector<std::function<void()>> steps = {
        [&] { fs::create_directories(root / "tree/empty"); },
        [&] { write_file(root / "tree/sub/alpha.txt", sample(1, 9000)); },
        [&] { write_file(root / "tree/sub/beta.txt", sample(2, 7000)); },
        [&] { write_file(root / "tree/gamma.txt", sample(3, 6000)); },
        [&] { write_file(root / "tree/old.txt", "kept as it was\n"); },
        [&] { write_file(root / "tree/edge.txt", "half a second late\n"); },
        [&] { write_file(root / "top.txt", "named on its own\n"); },
        [&] { write_file(root / "extra.txt", sample(4, 3000)); },
    };
    if (reversed)
      for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
    else
      for (const auto& step : steps) step();
    fs::create_hard_link(root / "tree/gamma.txt", root / "tree/hard");
    fs::create_symlink("sub/alpha.txt", root / "tree/link");
    ASSERT_EQ(::chmod((root / "tree/sub/beta.txt").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((root / "tree/empty").c_str(), 0750), 0);
    if (nobody && ::geteuid() == 0) {
      for (const std::string& name : tree(root)) ASSERT_EQ(::lchown((root / name).c_str(), 65534, 65534), 0);
    }
    int64_t second = time_base;
    for (const char* name : {"tree/sub/alpha.txt", "tree/sub/beta.txt", "tree/gamma.txt", "tree/link", "top.txt",
                             "extra.txt", "tree/sub", "tree/empty", "tree"})
      set_time(root / name, second += 7, nanoseconds);
    set_time(root / "tree/old.txt", source_date - 5000, 250);
    set_time(root / "tree/edge.txt", source_date, 500000000);
  }

  void SetUp() override {
    make_copy("a", false, source_date + 1000, 111, false);
    make_copy("b", true, source_date + 900000, 999, true);
  }

  // SOURCE_DATE_EPOCH as given (null: not set).
  RunResult kelzo(const std::string& dir, const std::string& args, const char* epoch = nullptr) {
    const std::string env = epoch != nullptr ? "export SOURCE_DATE_EPOCH=" + shell_quote(epoch) + "; "
                                             : std::string("unset SOURCE_DATE_EPOCH; ");
    return run_kelzo(scratch_ / dir, args, nullptr, env + hang_guard);
  }

  ScratchDir scratch_;
};

TEST_F(Reproducible, TwoCopiesGiveTheSameBytes) {
  struct stat a{}, b{};
  ASSERT_EQ(::stat((scratch_ / "a/tree/gamma.txt").c_str(), &a), 0);
  ASSERT_EQ(::stat((scratch_ / "b/tree/gamma.txt").c_str(), &b), 0);
  ASSERT_NE(a.st_ino, b.st_ino);
  const std::string epoch = std::to_string(source_date);
  for (const std::string cut : {"-1", "-j 1 -1", "-j 4 --segment-size=8K -1"}) {
    SCOPED_TRACE(cut);
    // The names given in another order too.
    const RunResult ra = kelzo("a", "--reproducible " + cut + " ../a.kz tree top.txt", epoch.c_str());
    const RunResult rb = kelzo("b", "--reproducible " + cut + " ../b.kz top.txt tree", epoch.c_str());
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    const std::string bytes = read_file(scratch_ / "a.kz");
    EXPECT_TRUE(bytes == read_file(scratch_ / "b.kz"));
    EXPECT_EQ(count_of(bytes, "KZTRAILR"), cut.find("segment") != std::string::npos ? 3u : 1u);
    // Without the option the copies' times and owners show.
    ASSERT_EQ(kelzo("a", cut + " ../pa.kz tree top.txt", epoch.c_str()).status, 0);
    ASSERT_EQ(kelzo("b", cut + " ../pb.kz tree top.txt", epoch.c_str()).status, 0);
    EXPECT_FALSE(read_file(scratch_ / "pa.kz") == read_file(scratch_ / "pb.kz"));

    // Extracted, every time after the source date is the source date.
    fs::create_directories(scratch_ / "out");
    const RunResult x = kelzo("out", "../b.kz");
    ASSERT_EQ(x.status, 0) << x.err << x.out;
    for (const std::string& name : tree(scratch_ / "out")) {
      if (name == "temp_ZOLB_dict1.dic") continue;
      struct stat st{};
      ASSERT_EQ(::lstat((scratch_ / "out" / name).c_str(), &st), 0);
      const bool old = name == "tree/old.txt";
      EXPECT_EQ(st.st_mtim.tv_sec, old ? source_date - 5000 : source_date) << name;
      EXPECT_EQ(st.st_mtim.tv_nsec, old ? 250 : 0) << name;
      EXPECT_EQ(st.st_uid, 0u) << name;
    }
    // An append, from each copy, adds the same bytes.
    ASSERT_EQ(kelzo("a", "--append --reproducible ../a.kz extra.txt", epoch.c_str()).status, 0);
    ASSERT_EQ(kelzo("b", "--append --reproducible ../b.kz extra.txt", epoch.c_str()).status, 0);
    EXPECT_TRUE(read_file(scratch_ / "a.kz") == read_file(scratch_ / "b.kz"));
    for (const char* name : {"a.kz", "b.kz", "pa.kz", "pb.kz", "out"}) fs::remove_all(scratch_ / name);
  }
}

// Without SOURCE_DATE_EPOCH the times are stored as they are, to the nanosecond.
TEST_F(Reproducible, TimesAreKeptWithoutASourceDate) {
  ASSERT_EQ(kelzo("a", "--reproducible -0 ../a.kz tree").status, 0);
  fs::create_directories(scratch_ / "out");
  ASSERT_EQ(kelzo("out", "../a.kz").status, 0);
  for (const char* name : {"tree/gamma.txt", "tree/hard", "tree/link", "tree/edge.txt", "tree"}) {
    struct stat in{}, out{};
    ASSERT_EQ(::lstat((scratch_ / "a" / name).c_str(), &in), 0);
    ASSERT_EQ(::lstat((scratch_ / "out" / name).c_str(), &out), 0);
    EXPECT_EQ(out.st_mtim.tv_sec, in.st_mtim.tv_sec) << name;
    EXPECT_EQ(out.st_mtim.tv_nsec, in.st_mtim.tv_nsec) << name;
  }
}

TEST_F(Reproducible, RefusedValuesAndForms) {
  const std::string not_read = "kelzo: --reproducible applies when an archive is created or appended to "
                               "(kelzo --help lists the options)\n";
  struct Case {
    const char* args;
    const char* epoch;  // null: not set
    int status;
    std::string err;
  } cases[] = {
      {"--reproducible -l x.kz", nullptr, 1, not_read},
      {"--reproducible -C out x.kz", nullptr, 1, not_read},
      {"--reproducible -t x.kz", "5", 1, not_read},
      {"--reproducible -0 x.kz top.txt", "0", 0, ""},
      {"--reproducible -0 x.kz top.txt", "253402300799", 0, ""},
      {"--reproducible -0 x.kz top.txt", "0000000000000001", 0, ""},
      {"--reproducible -0 x.kz top.txt", nullptr, 0, ""},
      // Only a reproducible run reads it.
      {"-0 x.kz top.txt", "soon", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " / " + (c.epoch ? c.epoch : "unset"));
    const RunResult r = kelzo("a", std::string("-q ") + c.args, c.epoch);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(scratch_ / "a/x.kz"), c.status == 0);
    fs::remove(scratch_ / "a/x.kz");
  }
  const RunResult help = kelzo("a", "--help");
  EXPECT_NE(help.out.find("  --reproducible "), std::string::npos) << help.out;
  for (const char* epoch : {"", "12a", "-1", "+5", " 5", "1.5", "0x10", "253402300800", "99999999999999999999",
                            "1\033]0;t\007"}) {
    SCOPED_TRACE(epoch);
    fs::remove(scratch_ / "a/temp_ZOLB_dict1.dic");
    const RunResult r = kelzo("a", "--reproducible -0 x.kz top.txt", epoch);
    EXPECT_EQ(r.status, 1);
    std::string shown(epoch);
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
    EXPECT_EQ(r.err, "kelzo: SOURCE_DATE_EPOCH='" + shown +
                         "' is not a count of seconds since 1970 (decimal digits, at most 253402300799); "
                         "nothing written\n");
    EXPECT_FALSE(fs::exists(scratch_ / "a/x.kz"));
    EXPECT_FALSE(fs::exists(scratch_ / "a/temp_ZOLB_dict1.dic"));
  }
}

}  // namespace
