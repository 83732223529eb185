// The library's interface: what it makes is the program's archive byte for
// byte, every status code is reached, a cancel leaves nothing behind, and
// Writers and Readers run on threads at once.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_util.h"
#include "kelzo/kelzo.h"
#include "kelzo/kelzo.hpp"

using namespace kelzo_test;

namespace {

// One source file for the tests, a name relative to a scratch directory and its whole contents, so
// the same value can write the file, name it to the archiver and check what extraction gives back.
struct Input {
  std::string name;
  std::string bytes;
};

// Order matters: tests take inputs[0] as a.txt and inputs[1] as b.txt. The set has a name in a
// subdirectory, an empty file, and b.txt, which is larger than the 30000-byte segments some tests
// ask for.
const std::vector<Input> inputs = {
    {"a.txt", sample(1, 30000)}, {"b.txt", sample(2, 50000)}, {"d/e.txt", sample(4, 20000)}, {"empty", ""}};

void write_inputs(const fs::path& dir) {
  for (const Input& f : inputs) write_file(dir / f.name, f.bytes);
}

// Names relative to dir: the library, like the program, stores a name as given.
struct InDirectory {
  // The initializer saves the old directory before the body changes it. Tests declare this after
  // their ScratchDir, so it is destroyed first and the process has left the scratch directory by
  // the time the ScratchDir goes. The working directory belongs to the whole process, so this does
  // not suit tests that run threads.
  explicit InDirectory(const fs::path& dir) : saved(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(saved); }
  fs::path saved;
};

// Runs create, add and finish on a Writer of its own and returns the first status that is not ok;
// after a failure the names left are skipped and finish is not called. The Writer is destroyed on
// return, so what a caller then sees on disk is the state after its destructor.
kelzo::Status make_archive(const std::string& path, kelzo::CreateOptions options,
                           const std::vector<std::string>& names) {
  kelzo::Writer writer;
  kelzo::Status s = writer.create(path, std::move(options));
  for (const std::string& name : names)
    if (s.ok()) s = writer.add(name);
  return s.ok() ? writer.finish() : s;
}

std::vector<std::string> input_names() {
  std::vector<std::string> names;
  for (const Input& f : inputs) names.push_back(f.name);
  return names;
}

// The value of the attribute name of p (never followed), or "-" for none.
std::string xattr_of(const fs::path& p, const char* name) {
  // A value longer than this buffer makes lgetxattr fail and so reads as "-"; the values set here
  // have at most 4 bytes. Any other error, such as a missing file, gives "-" too. The length is
  // passed on because a value has no terminating zero.
  char value[256];
  const ssize_t n = ::lgetxattr(p.c_str(), name, value, sizeof value);
  return n < 0 ? "-" : std::string(value, static_cast<std::size_t>(n));
}

uint32_t mode_of(const fs::path& p) {
  // Zeroed because EXPECT_EQ does not return: if lstat fails, the caller still gets a mode, 0. The
  // mask below drops the file type and keeps the set-id and sticky bits, so a directory with
  // st_mode 041777 gives 01777.
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// work's status from a child process that runs it as nobody (when the test
// runs as root) with umask 022; gtest's checks do not reach back from there.
int as_nobody_with_umask_022(const std::function<int()>& work) {
  // The change of user and the umask cannot be undone or would disturb later tests, so they happen
  // in a child. All that comes back is its exit status and the files it leaves.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The user id goes last: once it is 65534 the process may no longer change its groups. Status
    // 90 keeps a failure here apart from the small bit values work returns. _exit skips the exit
    // handlers and stream buffers inherited from the parent.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(90);
    ::umask(022);
    ::_exit(work());
  }
  int status = 0;
  // -1 stands for no result at all: the fork or the wait failed, or a signal ended the child. It
  // cannot be mistaken for an exit status, which is 0 to 255.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The library's archive is the program's, and it lists, tests and extracts.
TEST(Api, WritesTheProgramsArchiveAndReadsItBack) {
  ScratchDir dir;
  write_inputs(dir.path());
  InDirectory here(dir.path());
  // The option ends in a space because it is joined straight to the rest of the command line: the
  // second pass runs "--segment-size=30000 -2 cli.kz a.txt ...".
  for (const char* cut : {"", "--segment-size=30000 "}) {
    SCOPED_TRACE(cut);
    fs::remove("lib.kz");
    fs::remove("cli.kz");
    kelzo::CreateOptions options;
    options.level = 2;
    if (*cut != '\0') {
      options.segment_size = 30000;
      // The command line names no thread count, so the two sides need not use the same number of
      // threads, yet their archives must match.
      options.limits.threads = 4;
    }
    std::vector<std::string> events;
    // The line is copied into a string, since a view need not outlive the callback. The callback
    // holds events by reference, so events must outlive the writer.
    options.callbacks.on_event = [&](std::string_view line) { events.emplace_back(line); };
    const kelzo::Status made = make_archive("lib.kz", options, input_names());
    ASSERT_TRUE(made.ok()) << made.message();
    // One line per file (and, cut into segments, one per piece), with its word.
    for (const Input& f : inputs)
      EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const std::string& e) {
        // The tab marks where a name starts, so a name that is only the tail of a longer path does
        // not count.
        return e.find("\t" + f.name) != std::string::npos;
      })) << f.name;
    std::string names;
    for (const Input& f : inputs) names += " " + f.name;
    ASSERT_EQ(run_kelzo(dir.path(), std::string(cut) + "-2 cli.kz" + names).status, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both archives in full.
    EXPECT_TRUE(read_file("lib.kz") == read_file("cli.kz"));

    kelzo::Reader reader;
    ASSERT_TRUE(reader.open("lib.kz").ok());
    std::vector<kelzo::Entry> entries;
    ASSERT_TRUE(reader.entries(entries).ok());
    ASSERT_EQ(entries.size(), inputs.size());
    for (const kelzo::Entry& e : entries) {
      // Entries are looked up by name, so their order is not checked here. The ASSERT_NE must come
      // before the iterator is used, as an unknown name gives inputs.end().
      const auto it = std::find_if(inputs.begin(), inputs.end(), [&](const Input& f) { return f.name == e.name; });
      ASSERT_NE(it, inputs.end()) << e.name;
      EXPECT_EQ(e.size, it->bytes.size());
      EXPECT_TRUE(e.has_record);
    }
    EXPECT_TRUE(reader.test().ok());
    // A fresh directory for each pass, so that the files read back below were written by this pass
    // and nothing is in the way of the extraction.
    fs::remove_all("out");
    fs::create_directories("out");
    const kelzo::Status extracted = reader.extract({.directory = "out"});
    EXPECT_TRUE(extracted.ok()) << extracted.message();
    for (const Input& f : inputs) EXPECT_TRUE(read_file(fs::path("out") / f.name) == f.bytes) << f.name;

    const int fd = ::open("b.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The same Reader has already listed, tested and extracted; one open serves all four calls.
    // Only the contents of b.txt may reach the descriptor, which the test opened and closes
    // itself.
    EXPECT_TRUE(reader.extract_to(fd, {"b.txt"}).ok());
    ::close(fd);
    EXPECT_TRUE(read_file("b.out") == inputs[1].bytes);
  }
}

// A reproducible archive from the library is the program's, with the names
// added in any order; a source date out of range or without the flag is
// refused, in C++ and in C.
TEST(Api, AReproducibleArchiveIsTheProgramsAndTakesItsSourceDateAsAValue) {
  ScratchDir dir;
  write_inputs(dir.path());
  InDirectory here(dir.path());
  std::vector<std::string> names = input_names();
  // The library and the C interface get empty, d/e.txt, b.txt, a.txt, while the program below gets
  // the names in their usual order. Equal bytes therefore show that the order of adding does not
  // matter.
  std::reverse(names.begin(), names.end());
  kelzo::CreateOptions options;
  options.level = 1;
  options.reproducible = true;
  options.source_date = 1000000000;
  ASSERT_TRUE(make_archive("lib.kz", options, names).ok());
  kelzo_writer* w = kelzo_writer_new();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(kelzo_writer_set_reproducible(w, 1, 1000000000), KELZO_OK);
  EXPECT_EQ(kelzo_writer_create(w, "c.kz", 1, 1, 0), KELZO_OK);
  for (const std::string& name : names) EXPECT_EQ(kelzo_writer_add(w, name.c_str()), KELZO_OK);
  EXPECT_EQ(kelzo_writer_finish(w), KELZO_OK) << kelzo_writer_message(w);
  // Refusals are checked on a writer that has already finished an archive: a date given with the
  // flag off, then a flag of 2 with a negative date.
  EXPECT_EQ(kelzo_writer_set_reproducible(w, 0, 5), KELZO_INVALID_ARGUMENT);
  EXPECT_EQ(kelzo_writer_set_reproducible(w, 2, -1), KELZO_INVALID_ARGUMENT);
  kelzo_writer_free(w);
  std::string given;
  for (const Input& f : inputs) given += " " + f.name;
  // The program takes its date from the environment; it must be the number set as source_date
  // above, or the archives would differ.
  ASSERT_EQ(run_kelzo(dir.path(), "--reproducible -1 cli.kz" + given, nullptr, "SOURCE_DATE_EPOCH=1000000000").status, 0);
  EXPECT_TRUE(read_file("lib.kz") == read_file("cli.kz"));
  EXPECT_TRUE(read_file("c.kz") == read_file("cli.kz"));

  // A date without the flag, a negative date, and one past the upper end of the range. The int64_t
  // braces give all three pairs one type, which the list needs, and hold a value too large for 32
  // bits.
  for (const auto& [reproducible, date] : {std::pair{false, int64_t{5}}, std::pair{true, int64_t{-1}},
                                           std::pair{true, int64_t{253402300800}}}) {
    options.reproducible = reproducible;
    options.source_date = date;
    EXPECT_EQ(make_archive("bad.kz", options, names).code(), kelzo::Code::invalid_argument) << date;
  }
}

// Each code once, with the program's words for it.
TEST(Api, EveryStatusCodeIsReached) {
  ScratchDir dir;
  write_inputs(dir.path());
  InDirectory here(dir.path());
  ASSERT_TRUE(make_archive("a.kz", {.level = 1}, input_names()).ok());

  EXPECT_EQ(make_archive("b.kz", {.level = 1}, {"a.txt", "missing.txt"}).code(), kelzo::Code::not_all_stored);
  EXPECT_EQ(make_archive("c.kz", {.level = 12}, {"a.txt"}).code(), kelzo::Code::invalid_argument);
  {
    fs::create_directories("other");
    // The file already there differs from the stored a.txt, so that one cannot be extracted. The
    // call reports a shortfall, and the same Reader is still usable for the next check.
    write_file("other/a.txt", "not the same");
    kelzo::Reader reader;
    ASSERT_TRUE(reader.open("a.kz").ok());
    const kelzo::Status s = reader.extract({.directory = "other"});
    EXPECT_EQ(s.code(), kelzo::Code::not_all_extracted) << s.message();
    fs::create_directories("out");
    EXPECT_EQ(reader.extract({.directory = "out", .names = {"nothing.txt"}}).code(), kelzo::Code::name_not_found);
  }
  {
    std::string damaged = read_file("a.kz");
    // Flipping one bit always changes the byte and keeps the length. The file still opens; the
    // damage is found only when test reads the contents.
    damaged[damaged.size() / 2] ^= 0x10;
    write_file("damaged.kz", damaged);
    kelzo::Reader reader;
    ASSERT_TRUE(reader.open("damaged.kz").ok());
    EXPECT_EQ(reader.test().code(), kelzo::Code::damaged);
  }
  {
    write_file("plain.txt", "no archive at all\n");
    kelzo::Reader reader;
    // open succeeds on a file that is no archive; the format is judged by the first call that
    // reads it, so the status and its message come from test.
    ASSERT_TRUE(reader.open("plain.txt").ok());
    const kelzo::Status s = reader.test();
    EXPECT_EQ(s.code(), kelzo::Code::stopped);
    EXPECT_EQ(s.message(), "plain.txt: not a kelzo file");
  }
  {
    kelzo::Reader reader;
    // The callback refuses at its first call. open must still be ok, so the cancel is seen in
    // test.
    ASSERT_TRUE(reader.open("a.kz", {.callbacks = {.on_progress = [](const kelzo::Progress&) { return false; }}}).ok());
    EXPECT_EQ(reader.test().code(), kelzo::Code::cancelled);
  }
  EXPECT_STREQ(kelzo::code_name(kelzo::Code::name_not_found), "name_not_found");
}

// A cancel at any progress point stops the call and leaves nothing: no
// archive, no temporary, no file half extracted.
TEST(Api, ACancelLeavesNothingBehind) {
  ScratchDir dir;
  write_inputs(dir.path());
  write_file(dir / "big.txt", sample(9, 400000));
  InDirectory here(dir.path());
  for (int stop_at : {1, 3, 10}) {
    SCOPED_TRACE(stop_at);
    int calls = 0;
    kelzo::CreateOptions options;
    options.level = 1;
    // With stop_at 3 the callback returns true, true, false, and false ever after; with 1 the
    // first call cancels. The value 10 needs at least ten progress calls before the archive is
    // done, or it would finish and the check for cancelled would fail.
    options.callbacks.on_progress = [&](const kelzo::Progress&) { return ++calls < stop_at; };
    const kelzo::Status s = make_archive("x.kz", options, {"a.txt", "big.txt"});
    EXPECT_EQ(s.code(), kelzo::Code::cancelled) << s.message();
    EXPECT_FALSE(fs::exists("x.kz"));
  }
  ASSERT_TRUE(make_archive("x.kz", {.level = 1}, {"a.txt", "big.txt"}).ok());
  for (int stop_at : {1, 3, 10}) {
    SCOPED_TRACE(stop_at);
    fs::remove_all("out");
    fs::create_directories("out");
    int calls = 0;
    kelzo::Reader reader;
    ASSERT_TRUE(reader.open("x.kz", {.callbacks = {.on_progress = [&](const kelzo::Progress&) {
                                       return ++calls < stop_at;
                                     }}})
                    .ok());
    EXPECT_EQ(reader.extract({.directory = "out"}).code(), kelzo::Code::cancelled);
    // The Reader is still alive here, so a half-written file must be gone when extract returns.
    // Only a.txt may remain, and only whole, as it can be finished before the cancel; an empty
    // directory passes too.
    for (const std::string& name : tree("out"))
      EXPECT_TRUE(name == "a.txt" && read_file("out/a.txt") == inputs[0].bytes) << "left: " << name;
  }
  for (const std::string& name : tree(".")) EXPECT_EQ(name.find(".kelzo-"), std::string::npos) << name;
}

// An append that fails while it writes (here past the file size limit)
// leaves the archive byte for byte as it was, with no process exit to cut
// it back.
TEST(Api, AFailedAppendLeavesTheArchiveAsItWas) {
  ScratchDir dir;
  InDirectory here(dir.path());
  // Repeatable bytes with no pattern to compress. The state wraps at 32 bits and its top byte is
  // taken: seed 1 gives 1103527590, whose top byte is 65. x is a copy, so a seed gives the same
  // bytes each time.
  auto noise = [](uint32_t x, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return s;
  };
  write_file("old.bin", noise(1, 60000));
  write_file("new.bin", noise(2, 10000));
  ASSERT_TRUE(make_archive("a.kz", {.level = 0}, {"old.bin"}).ok());
  const std::string before = read_file("a.kz");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, the write
  // fails with an error instead, and the library can report it.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Room for 4000 bytes more than the old archive, too little for 10000 bytes of noise, so the
  // append fails after it has begun. Only the soft limit is lowered, as an ordinary user could not
  // raise the hard one again.
  limited.rlim_cur = before.size() + 4000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  kelzo::Writer writer;
  kelzo::Status s = writer.append("a.kz", {.level = 0});
  if (s.ok()) s = writer.add("new.bin");
  if (s.ok()) s = writer.finish();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the handler go back before the checks, so that the output of a failed check is
  // not itself held to the limit.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(s.code(), kelzo::Code::stopped) << s.message();
  // The Writer has not been destroyed yet, so the archive must already have been restored by the
  // calls above, not by its destructor.
  EXPECT_TRUE(read_file("a.kz") == before);
}

// Two Writers and two Readers at once share nothing (run under
// ThreadSanitizer with the other threaded tests).
TEST(Api, WritersAndReadersRunOnThreadsAtOnce) {
  ScratchDir dir;
  write_inputs(dir.path());
  // Names carry the directory because the threads share one working directory. The stored names
  // carry it too, the same in each archive, so the bytes can be compared at the end.
  const std::string base = dir.path().string() + "/";
  ASSERT_TRUE(make_archive(base + "r.kz", {.level = 1, .segment_size = 30000, .limits = {.threads = 2}},
                           {base + "a.txt", base + "b.txt"})
                  .ok());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // i is captured by value, since the loop changes it while the thread runs. The rest is held by
    // reference and stays valid because the threads are joined before it goes out of scope.
    threads.emplace_back([&, i] {
      const std::string name = base + "w" + std::to_string(i) + ".kz";
      if (!make_archive(name, {.level = 1, .segment_size = 30000, .limits = {.threads = 2}},
                        {base + "a.txt", base + "b.txt"})
               .ok())
        ++failures;
    });
    threads.emplace_back([&, i] {
      kelzo::Reader reader;
      const std::string out = base + "out" + std::to_string(i);
      fs::create_directories(out);
      // The chain stops at the first call that fails, so a thread adds at most one to failures.
      if (!reader.open(base + "r.kz", {.limits = {.threads = 2}}).ok() || !reader.test().ok() ||
          !reader.extract({.directory = out}).ok())
        ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(read_file(base + "w0.kz") == read_file(base + "r.kz"));
  EXPECT_TRUE(read_file(base + "w1.kz") == read_file(base + "r.kz"));
}

// The C interface round-trips a file with integer codes.
TEST(Api, TheCInterfaceRoundTripsAFile) {
  ScratchDir dir;
  write_inputs(dir.path());
  InDirectory here(dir.path());
  kelzo_writer* w = kelzo_writer_new();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(kelzo_writer_create(w, "c.kz", 2, 1, 0), KELZO_OK);
  EXPECT_EQ(kelzo_writer_add(w, "a.txt"), KELZO_OK);
  EXPECT_EQ(kelzo_writer_finish(w), KELZO_OK) << kelzo_writer_message(w);
  EXPECT_EQ(kelzo_writer_create(w, "d.kz", 11, 1, 0), KELZO_INVALID_ARGUMENT);
  kelzo_writer_free(w);
  kelzo_reader* r = kelzo_reader_new();
  EXPECT_EQ(kelzo_reader_open(r, "c.kz", 1), KELZO_OK);
  fs::create_directories("out");
  EXPECT_EQ(kelzo_reader_extract(r, "out", 0), KELZO_OK) << kelzo_reader_message(r);
  EXPECT_TRUE(read_file("out/a.txt") == inputs[0].bytes);
  // The handle is used again after an extraction. A missing file already fails in open, unlike a
  // file that exists but is no archive.
  EXPECT_EQ(kelzo_reader_open(r, "missing.kz", 1), KELZO_STOPPED);
  EXPECT_STREQ(kelzo_code_name(KELZO_CANCELLED), "cancelled");
  kelzo_reader_free(r);
  kelzo_reader_free(nullptr);
}

// Reader::entries gives what -l lists: of a tree cut into segments, its
// files, then its directories and links, each of its kind.
TEST(Api, EntriesOfATreeInSegmentsAreTheListing) {
  ScratchDir dir;
  write_file(dir / "t/a.txt", "alpha\n");
  // At 16K (16384 bytes) a segment, 40000 bytes do not fit in two, yet the listing must show one
  // entry with the full size.
  write_file(dir / "t/big.txt", sample(9, 40000));
  fs::create_directories(dir / "t/empty");
  // The symbolic link's target is listed as it was written, relative to the link: a.txt. The hard
  // link's target is the stored name of the other file: t/a.txt.
  fs::create_symlink("a.txt", dir / "t/link");
  fs::create_hard_link(dir / "t/a.txt", dir / "t/hard");
  ASSERT_EQ(run_kelzo(dir.path(), "-j 2 --segment-size=16K -1 t.kz t").status, 0);
  kelzo::Reader reader;
  ASSERT_TRUE(reader.open((dir / "t.kz").string()).ok());
  std::vector<kelzo::Entry> entries;
  ASSERT_TRUE(reader.entries(entries).ok());
  std::string got;
  for (const kelzo::Entry& e : entries) {
    const char* kind = e.type == kelzo::Entry::Type::file            ? "f"
                       : e.type == kelzo::Entry::Type::directory     ? "d"
                       : e.type == kelzo::Entry::Type::symbolic_link ? "l"
                       : e.type == kelzo::Entry::Type::hard_link     ? "h"
                                                                     : "?";
    // The target is left out when empty: a file gives "f t/a.txt 6", a hard link "h t/hard t/a.txt
    // 0".
    got += std::string(kind) + " " + e.name + (e.target.empty() ? "" : " " + e.target) + " " +
           std::to_string(e.size) + "\n";
    EXPECT_TRUE(e.has_record) << e.name;
  }
  EXPECT_EQ(got,
            "f t/a.txt 6\nf t/big.txt 40000\nd t 0\nd t/empty 0\nh t/hard t/a.txt 0\nl t/link a.txt 0\n");
}

// With xattrs and its patterns, the library's archive is the program's
// (from C++ and from C, in one segment and in several), and extraction
// gives back what its own patterns keep of the stored attributes.
TEST(Api, ExtendedAttributesAreTheProgramsAndComeBack) {
  ScratchDir dir;
  InDirectory here(dir.path());
  write_file("t/a.txt", sample(1, 40000));
  write_file("t/sub/b.txt", sample(2, 3000));
  if (::setxattr("t/a.txt", "user.color", "blue", 4, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
  ASSERT_EQ(::setxattr("t/a.txt", "user.skip", "1", 1, 0), 0);
  ASSERT_EQ(::setxattr("t/sub", "user.dir", "d", 1, 0), 0);
  const char* include[] = {"user.*"};
  const char* exclude[] = {"user.skip"};
  for (const uint64_t segment_size : {uint64_t{0}, uint64_t{30000}}) {
    SCOPED_TRACE(segment_size);
    for (const char* name : {"lib.kz", "c.kz", "cli.kz"}) fs::remove(name);
    kelzo::CreateOptions options{.level = 2, .segment_size = segment_size, .limits = {.threads = 2}};
    options.xattrs = true;
    options.xattrs_include = {"user.*"};
    options.xattrs_exclude = {"user.skip"};
    const kelzo::Status made = make_archive("lib.kz", options, {"t"});
    ASSERT_TRUE(made.ok()) << made.message();
    kelzo_writer* w = kelzo_writer_new();
    ASSERT_NE(w, nullptr);
    // The attribute choice is made before create, and each pattern list is followed by its count.
    EXPECT_EQ(kelzo_writer_set_xattrs(w, 1, include, 1, exclude, 1), KELZO_OK);
    EXPECT_EQ(kelzo_writer_create(w, "c.kz", 2, 2, segment_size), KELZO_OK);
    EXPECT_EQ(kelzo_writer_add(w, "t"), KELZO_OK);
    EXPECT_EQ(kelzo_writer_finish(w), KELZO_OK) << kelzo_writer_message(w);
    kelzo_writer_free(w);
    const std::string cut = segment_size > 0 ? "-j 2 --segment-size=30000 " : "";
    ASSERT_EQ(run_kelzo(dir.path(), cut + "--xattrs --xattrs-include='user.*' --xattrs-exclude=user.skip -2 cli.kz t")
                  .status,
              0);
    EXPECT_TRUE(read_file("lib.kz") == read_file("cli.kz"));
    EXPECT_TRUE(read_file("c.kz") == read_file("cli.kz"));

    kelzo::Reader reader;
    ASSERT_TRUE(reader.open("lib.kz").ok());
    for (const char* out : {"all", "plain", "c"}) {
      fs::remove_all(out);
      fs::create_directories(out);
    }
    kelzo::Status s = reader.extract({.directory = "all", .xattrs = true});
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(xattr_of("all/t/a.txt", "user.color"), "blue");
    // user.skip was excluded when the archive was made, so even an extraction with no patterns
    // cannot bring it back.
    EXPECT_EQ(xattr_of("all/t/a.txt", "user.skip"), "-");
    EXPECT_EQ(xattr_of("all/t/sub", "user.dir"), "d");
    s = reader.extract({.directory = "plain"});
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(xattr_of("plain/t/a.txt", "user.color"), "-");
    EXPECT_EQ(xattr_of("plain/t/sub", "user.dir"), "-");
    kelzo_reader* r = kelzo_reader_new();
    ASSERT_NE(r, nullptr);
    // This pattern matches user.dir but not user.color, though the archive holds both.
    const char* only_dir[] = {"user.d*"};
    EXPECT_EQ(kelzo_reader_set_xattrs(r, 1, only_dir, 1, nullptr, 0), KELZO_OK);
    EXPECT_EQ(kelzo_reader_open(r, "c.kz", 1), KELZO_OK);
    EXPECT_EQ(kelzo_reader_extract(r, "c", 0), KELZO_OK) << kelzo_reader_message(r);
    EXPECT_EQ(xattr_of("c/t/a.txt", "user.color"), "-");
    EXPECT_EQ(xattr_of("c/t/sub", "user.dir"), "d");
    kelzo_reader_free(r);
  }

  // Patterns choose among what xattrs keeps; without it, or empty, they are refused.
  kelzo::CreateOptions refused{.level = 1};
  refused.xattrs_include = {"user.*"};
  EXPECT_EQ(make_archive("bad.kz", refused, {"t"}).code(), kelzo::Code::invalid_argument);
  refused.xattrs = true;
  refused.xattrs_include = {""};
  EXPECT_EQ(make_archive("bad.kz", refused, {"t"}).code(), kelzo::Code::invalid_argument);
  kelzo::Reader reader;
  ASSERT_TRUE(reader.open("lib.kz").ok());
  // The patterns are given without xattrs, which extract refuses just as Writer does. lib.kz is
  // the one left by the last pass of the loop.
  EXPECT_EQ(reader.extract({.directory = "all", .xattrs_exclude = {"user.*"}}).code(), kelzo::Code::invalid_argument);
  kelzo_writer* w = kelzo_writer_new();
  const char* empty[] = {""};
  // In turn: a pattern with the flag off, an empty pattern, a count of 1 with no list, and a flag
  // that is neither 0 nor 1.
  EXPECT_EQ(kelzo_writer_set_xattrs(w, 0, include, 1, nullptr, 0), KELZO_INVALID_ARGUMENT);
  EXPECT_EQ(kelzo_writer_set_xattrs(w, 1, empty, 1, nullptr, 0), KELZO_INVALID_ARGUMENT);
  EXPECT_EQ(kelzo_writer_set_xattrs(w, 1, nullptr, 1, nullptr, 0), KELZO_INVALID_ARGUMENT);
  EXPECT_EQ(kelzo_writer_set_xattrs(w, 2, nullptr, 0, nullptr, 0), KELZO_INVALID_ARGUMENT);
  kelzo_writer_free(w);
  kelzo_reader* r = kelzo_reader_new();
  EXPECT_EQ(kelzo_reader_set_xattrs(r, 0, nullptr, 0, exclude, 1), KELZO_INVALID_ARGUMENT);
  EXPECT_EQ(kelzo_reader_set_same_permissions(r, 2), KELZO_INVALID_ARGUMENT);
  kelzo_reader_free(r);
}

// same_permissions gives a user who is not root every recorded bit but the
// set-id ones whatever the umask (022 here), where without it the umask
// applies; a call as root gives them all, set-uid too, either way.
TEST(Api, SamePermissionsGivesModesExactly) {
  ScratchDir dir;
  InDirectory here(dir.path());
  write_file("t/group.txt", "group\n");
  write_file("t/setuid", "#!/bin/sh\n");
  fs::create_directories("t/sticky");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("t/setuid", 65534, 0), 0);  // before the mode: a change of owner clears set-id bits
  }
  const std::map<std::string, mode_t> given = {{"t/group.txt", 0664}, {"t/setuid", 04755}, {"t/sticky", 01777}};
  for (const auto& [name, mode] : given)
    ASSERT_EQ(::chmod(name.c_str(), mode), 0) << name;
  ASSERT_TRUE(make_archive("t.kz", {.level = 1}, {"t"}).ok());
  // When run as root, the child becomes another user: it needs search permission on the scratch
  // directory, read permission on the archive, and ownership of the output directories to write in
  // them.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions("t.kz", fs::perms::others_read, fs::perm_options::add);
  for (const char* out : {"plain", "exact", "exact_c"}) {
    fs::create_directories(out);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(out, 65534, 65534), 0);
    }
  }
  // Each extraction that is not ok sets its bit of the child's status.
  const int failed = as_nobody_with_umask_022([] {
    int failed = 0;
    kelzo::Reader reader;
    if (!reader.open("t.kz").ok()) return 8;
    if (!reader.extract({.directory = "plain"}).ok()) failed |= 1;
    if (!reader.extract({.directory = "exact", .same_permissions = true}).ok()) failed |= 2;
    kelzo_reader* r = kelzo_reader_new();
    if (r == nullptr || kelzo_reader_set_same_permissions(r, 1) != KELZO_OK ||
        kelzo_reader_open(r, "t.kz", 1) != KELZO_OK || kelzo_reader_extract(r, "exact_c", 0) != KELZO_OK)
      failed |= 4;
    kelzo_reader_free(r);
    return failed;
  });
  ASSERT_EQ(failed, 0);
  // 0664 under umask 022 becomes 0644. The set-uid bit of 04755 is dropped in both tables, leaving
  // 0755. 01777 loses the sticky bit and the umask's bits to give 0755, but stays whole with
  // same_permissions.
  const std::map<std::string, uint32_t> plain = {{"group.txt", 0644}, {"setuid", 0755}, {"sticky", 0755}};
  const std::map<std::string, uint32_t> exact = {{"group.txt", 0664}, {"setuid", 0755}, {"sticky", 01777}};
  for (const auto& [out, expected] :
       {std::pair{"plain", plain}, std::pair{"exact", exact}, std::pair{"exact_c", exact}})
    for (const auto& [name, mode] : expected)
      EXPECT_EQ(mode_of(fs::path(out) / "t" / name), mode) << out << "/t/" << name;

  if (::geteuid() != 0) return;
  // From here the extraction runs in the test process itself, so its umask is put back before the
  // checks.
  const mode_t saved = ::umask(022);
  fs::create_directories("root");
  kelzo::Reader reader;
  ASSERT_TRUE(reader.open("t.kz").ok());
  const kelzo::Status s = reader.extract({.directory = "root"});
  ::umask(saved);
  EXPECT_TRUE(s.ok()) << s.message();
  for (const auto& [name, mode] : given) EXPECT_EQ(mode_of(fs::path("root") / name), mode) << name;
}

// Entries show a FIFO as a FIFO and a device with its number, whole and in
// its parts (devices need the superuser to be made).
TEST(Api, EntriesShowAFifoAndADevicesNumber) {
  ScratchDir dir;
  InDirectory here(dir.path());
  write_file("t/a.txt", sample(3, 40000));
  ASSERT_EQ(::mkfifo("t/fifo", 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod("t/null", S_IFCHR | 0600, makedev(1, 3)), 0);
    // Neither 259 nor 300000 fits in 8 bits, so a device number squeezed into 16 bits would come
    // back wrong.
    ASSERT_EQ(::mknod("t/wide", S_IFBLK | 0600, makedev(259, 300000)), 0);
  }
  for (const uint64_t segment_size : {uint64_t{0}, uint64_t{16384}}) {
    SCOPED_TRACE(segment_size);
    fs::remove("t.kz");
    ASSERT_TRUE(make_archive("t.kz", {.level = 1, .segment_size = segment_size}, {"t"}).ok());
    kelzo::Reader reader;
    ASSERT_TRUE(reader.open("t.kz").ok());
    std::vector<kelzo::Entry> entries;
    ASSERT_TRUE(reader.entries(entries).ok());
    std::map<std::string, std::string> got;
    for (const kelzo::Entry& e : entries) {
      const char* kind = e.type == kelzo::Entry::Type::fifo               ? "p"
                         : e.type == kelzo::Entry::Type::character_device ? "c"
                         : e.type == kelzo::Entry::Type::block_device     ? "b"
                                                                          : "-";
      // Numbers are in decimal: mode 0640 reads 416, 0644 reads 420 and 0600 reads 384. The device
      // is shown whole, then as major,minor, and is 0 for what is not a device.
      got[e.name] = std::string(kind) + " " + std::to_string(e.mode) + " " + std::to_string(e.device) + " " +
                    std::to_string(e.device_major) + "," + std::to_string(e.device_minor);
    }
    EXPECT_EQ(got["t/fifo"], "p 416 0 0,0");
    EXPECT_EQ(got["t/a.txt"], "- 420 0 0,0");
    if (root) {
      EXPECT_EQ(got["t/null"], "c 384 " + std::to_string(makedev(1, 3)) + " 1,3");
      EXPECT_EQ(got["t/wide"], "b 384 " + std::to_string(makedev(259, 300000)) + " 259,300000");
    }
  }
}
