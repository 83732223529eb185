// A run's status tells the truth: every way a create or an extract can fall
// short of what it was asked ends with status 1 and a message, and leaves
// nothing under a name that it did not complete. One table of cases: the
// arguments, the files there before, the status, a fragment of the message,
// and the files there after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

// Runs are bounded, so a run that would wait on a pipe fails instead of
// stalling the suite.
const std::string& bounded = hang_guard;

const std::string text = "The archive keeps what it was given, and says when it cannot.\n";
// One byte repeated 300 times, so the tests have a second file whose contents and length differ
// plainly from those of text.
const std::string table_data(300, 't');

// Gives paths relative to dir. Plain directories are left out, but is_directory() follows links,
// so the second test is what keeps a symbolic link to a directory in the set. A dangling link is
// no directory and stays in as well. The iterator does not descend through links, so nothing
// behind one is listed.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory() || fs::is_symlink(it->path()))
      names.insert(it->path().lexically_relative(dir).string());
  // Matches the exact relative path, so this drops the dictionary at the top of dir and no other.
  // A row that puts one in a subdirectory still has to list it, as in/temp_ZOLB_dict1.dic is
  // listed below.
  names.erase("temp_ZOLB_dict1.dic");
  return names;
}

// A kelzo archive of notes.txt and table.dbf at level, made in its own
// directory and copied to dir as a.kz.
std::string make_archive(int level) {
  // Just the archive's bytes leave this function. with_archive writes them into a case's
  // directory, whole, cut short or altered, so one run of the program serves many rows.
  ScratchDir src;
  write_file(src / "notes.txt", text);
  write_file(src / "table.dbf", table_data);
  RunResult r = run_kelzo(src.path(), "-" + std::to_string(level) + " a.kz notes.txt table.dbf");
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and does not
  // compile in a function that returns a string.
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(src / "a.kz");
}

// Reads the trailer's length from the four bytes that stand 20 to 17 from the end, most
// significant first: bytes 00 00 01 2C give 300. The length covers the whole trailer, so size()
// minus it is where the trailer starts. The archive must hold at least 20 bytes, or the unsigned
// subtraction wraps.
std::size_t trailer_length(const std::string& archive) {
  std::size_t n = 0;
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise extend its sign
  // and set all the higher bits of n.
  for (std::size_t i = archive.size() - 20; i < archive.size() - 16; ++i)
    n = n << 8 | static_cast<unsigned char>(archive[i]);
  return n;
}

// Works on its own copy, so the caller's archive stays whole for other rows. One bit changes and
// the length does not: with bit 0 the digit '6' (0x36) becomes '7' (0x37), and with bit 3 a byte
// changes by 8. pos must lie inside the string.
std::string flipped(std::string s, std::size_t pos, int bit = 0) {
  s[pos] = static_cast<char>(s[pos] ^ (1 << bit));
  return s;
}

// One row of the table. The test makes the files with before, runs the program with args, then
// compares status, standard error and the files left, and calls check last.
struct Case {
  const char* what;
  std::function<void(const fs::path&)> before;  // makes the files there before
  // A shell reads this line, so a name holding a space or a line break needs quotes inside the
  // string.
  std::string args;
  int status;
  // An empty list is a demand of its own: standard error must then hold nothing at all. Otherwise
  // each fragment must occur, in any order, and further text is allowed.
  std::vector<std::string> messages;   // fragments of standard error (none: it is empty)
  std::set<std::string> after;         // every file there after (dictionary aside)
  // The default lets a row end after its file set; the test skips an empty check.
  std::function<void(const fs::path&)> check = nullptr;  // anything more to look at
};

void with_archive(const fs::path& dir, const std::string& archive) { write_file(dir / "a.kz", archive); }

// Holds a.kz too, since extraction leaves the archive in place. The set speaks of names alone;
// expect_extracted compares the contents.
const std::set<std::string> extracted = {"a.kz", "notes.txt", "table.dbf"};

void expect_extracted(const fs::path& dir) {
  EXPECT_EQ(read_file(dir / "notes.txt"), text);
  EXPECT_EQ(read_file(dir / "table.dbf"), table_data);
}

// The two files as stored, written beside an archive before it is extracted.
void write_stored_files(const fs::path& d) {
  // Uses the same constants that make_archive stores, so the extraction finds both files identical
  // and ends with status 0.
  write_file(d / "notes.txt", text);
  write_file(d / "table.dbf", table_data);
}

void one_file(const fs::path& d) { write_file(d / "notes.txt", text); }

// Builds the table, running the program twice for the archives at levels 1 and 0. The rows'
// functions run after this function has returned, so those that use its locals capture them by
// value; a capture by reference would dangle.
std::vector<Case> cases() {
  const std::string l1 = make_archive(1), l0 = make_archive(0);
  // The header is text that ends at the first 0x1A byte, so this is the index of the first coded
  // byte. It is taken from l1 and does not hold for l0.
  const std::size_t header_end = l1.find('\x1A') + 1;
  // The rows cut l1 at places measured with this: taking off l1_trailer bytes removes the whole
  // trailer, three more remove the 0xFF bytes before it, one less leaves the trailer's first byte,
  // and half of it cuts through the middle. Rows on l0 measure that archive's own trailer.
  const std::size_t l1_trailer = trailer_length(l1);
  // Level 0, three files of three bytes, the second line's size negative.
  const std::string negative_size("kelzo -0\r\n3\tfirst.txt\r\n-5\tneg.txt\r\n3\tafter.txt\r\n\x1a"
                                  "\0abc\0def\0ghi", 61);
  // Rows do not depend on their order, for each runs in a directory of its own. negative_size
  // above is given its length because it holds zero bytes, at which a plain C string would end: 49
  // bytes up to and including 0x1A and 12 after it make 61. A change to that literal must change
  // the count too.
  return {
      // ---- Creating ---------------------------------------------------------
      {"archive exists, level given: nothing touched",
       [=](const fs::path& d) { with_archive(d, l1); one_file(d); },
       "-1 a.kz notes.txt", 1, {"a.kz: archive exists and is not overwritten"}, {"a.kz", "notes.txt"},
       [=](const fs::path& d) { EXPECT_EQ(read_file(d / "a.kz"), l1); }},
      {"archive exists, file names given",
       [=](const fs::path& d) { with_archive(d, l1); one_file(d); },
       "a.kz notes.txt", 1, {"archive exists"}, {"a.kz", "notes.txt"},
       [=](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "temp_ZOLB_dict1.dic")); }},
      {"archive that is a pipe: never read or waited on",
       [](const fs::path& d) { ::mkfifo((d / "p.kz").c_str(), 0644); write_file(d / "notes.txt", text); },
       "-1 p.kz notes.txt", 1, {"p.kz: not a regular file"}, {"p.kz", "notes.txt"}},
      {"archive name is a dangling symbolic link",
       [](const fs::path& d) { fs::create_symlink("nowhere.kz", d / "l.kz"); one_file(d); },
       "-1 l.kz notes.txt", 1, {"l.kz: not a regular file"}, {"l.kz", "notes.txt"}},
      {"missing input: stored without it, status 1",
       one_file, "-1 a.kz notes.txt missing.txt", 1, {"missing.txt: No such file or directory"},
       {"a.kz", "notes.txt"}},
      {"input that is a pipe is stored as one, never opened",
       [](const fs::path& d) { write_file(d / "notes.txt", text); ::mkfifo((d / "p").c_str(), 0644); },
       "-1 a.kz notes.txt p", 0, {}, {"a.kz", "notes.txt", "p"}},
      {"name with a \"..\" inside is not stored",
       [](const fs::path& d) { fs::create_directories(d / "sub"); write_file(d / "notes.txt", text); },
       "-1 a.kz sub/../notes.txt", 1,
       {"sub/../notes.txt: name has a \"..\" component, not stored", "a.kz: no file to store, no archive created"},
       {"notes.txt"}},
      {"name with a line break is not stored",
       [](const fs::path& d) { write_file(d / "two\nlines", text); },
       "-1 a.kz 'two\nlines'", 1,
       {"two?lines: name holds a line break", "a.kz: no file to store, no archive created"}, {"two\nlines"}},
      {"the archive and the dictionary are not stored",
       [](const fs::path& d) { write_file(d / "in/notes.txt", text); write_file(d / "in/temp_ZOLB_dict1.dic", "x"); },
       "-1 in/a.kz in temp_ZOLB_dict1.dic", 0,
       {"in/a.kz: file is the archive; not dumped", "temp_ZOLB_dict1.dic: file is the dictionary this run wrote; not dumped"},
       {"in/a.kz", "in/notes.txt", "in/temp_ZOLB_dict1.dic"}},
      {"temporaries a killed run left in a walked directory are not stored",
       [](const fs::path& d) {
         write_file(d / "in/notes.txt", text);
         // The two names marked "left" show both shapes of a temporary: an archive name followed
         // by .kelzo- and six characters, and a bare .kelzo- followed by eight.
         write_file(d / "in/old.kz.kelzo-AbC123", "left");
         write_file(d / "in/sub/.kelzo-abcd1234", "left");
         // Close to a temporary's name, but with three characters after the dash, so it must be
         // stored like any other file.
         write_file(d / "in/sub/near.kelzo-abc", "kept");
       },
       "-1 a.kz in", 0,
       {"in/old.kz.kelzo-AbC123: temporary file of another kelzo run; not dumped",
        "in/sub/.kelzo-abcd1234: temporary file of another kelzo run; not dumped"},
       {"a.kz", "in/notes.txt", "in/old.kz.kelzo-AbC123", "in/sub/.kelzo-abcd1234",
        "in/sub/near.kelzo-abc"},
       [](const fs::path& d) {
         // The messages tell what the run says it left out; the header tells what it did store.
         // The search stops at 0x1A so that coded bytes cannot match by chance.
         const std::string archive = read_file(d / "a.kz");
         const std::string header = archive.substr(0, archive.find('\x1A'));
         EXPECT_EQ(header.find("kelzo-AbC123"), std::string::npos) << header;
         EXPECT_EQ(header.find("kelzo-abcd1234"), std::string::npos) << header;
         // The tab before and the line break after make this match a whole stored name and not a
         // part of a longer one.
         EXPECT_NE(header.find("\tin/sub/near.kelzo-abc\r\n"), std::string::npos) << header;
       }},
      {"a file that grows while it is read",
       nullptr, "-0 a.kz /proc/version", 1,
       {"Removing leading `/' from member names", "/proc/version: file changed as we read it"}, {"a.kz"}},
      // ---- Extracting -------------------------------------------------------
      {"intact archive", [=](const fs::path& d) { with_archive(d, l1); }, "a.kz", 0, {}, extracted,
       expect_extracted},
      {"trailer cut off: extracts as any reader would",
       [=](const fs::path& d) { with_archive(d, l1.substr(0, l1.size() - l1_trailer)); }, "a.kz", 0,
       {unchecked_notice("a.kz")}, extracted, expect_extracted},
      {"trailer cut off and the three 0xFF bytes too (another writer's archive)",
       [=](const fs::path& d) { with_archive(d, l1.substr(0, l1.size() - l1_trailer - 3)); }, "a.kz", 0,
       {unchecked_notice("a.kz")}, extracted, expect_extracted},
      {"trailer cut inside: extracted unchecked, status 1",
       [=](const fs::path& d) { with_archive(d, l1.substr(0, l1.size() - l1_trailer / 2)); }, "a.kz", 1,
       {"a.kz: trailer damaged or cut short"}, extracted, expect_extracted},
      {"trailer cut after its first byte",
       [=](const fs::path& d) { with_archive(d, l1.substr(0, l1.size() - l1_trailer + 1)); }, "a.kz", 1,
       {"a.kz: trailer damaged or cut short"}, extracted, expect_extracted},
      {"trailer cut inside at level 0",
       [=](const fs::path& d) { with_archive(d, l0.substr(0, l0.size() - trailer_length(l0) / 2)); },
       "a.kz", 1, {"a.kz: trailer damaged or cut short"}, extracted, expect_extracted},
      {"trailer cut inside, tested",
       [=](const fs::path& d) { with_archive(d, l1.substr(0, l1.size() - l1_trailer / 2)); }, "-t a.kz",
       1, {"a.kz: trailer damaged or cut short"}, {"a.kz"}},
      {"trailer cut inside, listed: its start tag is still there",
       [=](const fs::path& d) { with_archive(d, l1.substr(0, l1.size() - l1_trailer / 2)); }, "-l a.kz",
       1, {"a.kz: no trailer at its end, but its last bytes hold the start of one"}, {"a.kz"}},
      {"trailer cut off, listed", [=](const fs::path& d) { with_archive(d, l1.substr(0, l1.size() - l1_trailer)); },
       "-l a.kz", 0, {}, {"a.kz"}},
      {"negative size ends the list: tested",
       [=](const fs::path& d) { with_archive(d, negative_size); }, "-t a.kz", 1,
       {"neg.txt: header damaged at this line (a negative size); the remaining files are not tested"},
       {"a.kz"}},
      {"negative size ends the list: listed",
       [=](const fs::path& d) { with_archive(d, negative_size); }, "-l a.kz", 1,
       {"neg.txt: header damaged at this line (a negative size); the remaining files are not listed"},
       {"a.kz"}},
      {"header size digit changed: nothing written",
       [=](const fs::path& d) { with_archive(d, flipped(l1, 10)); }, "a.kz", 1, {"a.kz: header damaged"},
       {"a.kz"}},
      {"coded byte changed: damaged files not left",
       [=](const fs::path& d) { with_archive(d, flipped(l1, header_end + 5, 3)); }, "a.kz", 1,
       {": damaged"}, {"a.kz"}},
      {"last stored byte changed at level 0",
       [=](const fs::path& d) { with_archive(d, flipped(l0, l0.size() - trailer_length(l0) - 1)); },
       "a.kz", 1, {"table.dbf: damaged (its checksum does not hold), not extracted"}, {"a.kz", "notes.txt"}},
      {"trailer's own checksum fails: extracted unchecked, status 1",
       [=](const fs::path& d) { with_archive(d, flipped(l1, l1.size() - l1_trailer + 30)); }, "a.kz", 1,
       {"a.kz: trailer damaged"}, extracted, expect_extracted},
      {"byte inserted into the coded stream",
       [=](const fs::path& d) {
         // The captured archive is const, so the insertion needs a copy.
         std::string s = l1;
         // Header and trailer keep their bytes, but the coded data between them moves up by one
         // and starts with a byte that was never coded. The trailer is still found, as its length
         // is read from the end.
         s.insert(header_end, "!");
         with_archive(d, s);
       },
       "a.kz", 1, {"a.kz: archive damaged (it holds more coded data"}, {"a.kz"}},
      {"existing identical files", [=](const fs::path& d) { with_archive(d, l1); write_stored_files(d); },
       "a.kz", 0, {}, extracted},
      {"existing file that differs is kept, status 1",
       [=](const fs::path& d) { with_archive(d, l1); write_file(d / "notes.txt", "other"); }, "a.kz", 1, {},
       extracted, [](const fs::path& d) { EXPECT_EQ(read_file(d / "notes.txt"), "other"); }},
      {"dangling symbolic link in the way",
       [=](const fs::path& d) { with_archive(d, l1); fs::create_symlink("nowhere", d / "notes.txt"); },
       "a.kz", 1, {"notes.txt: a symbolic link is in the way"}, {"a.kz", "notes.txt", "table.dbf"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "notes.txt")); }},
  };
}

// The checks are EXPECTs, so a row that fails does not keep later rows from running; what names
// the row in the output.
TEST(Trust, EveryShortfallEndsWithStatusOne) {
  for (const Case& c : cases()) {
    // A new directory for each row, so that files left by one cannot satisfy or spoil the next.
    ScratchDir dir;
    // The /proc/version row has no files to make, and calling an empty std::function throws.
    if (c.before) c.before(dir.path());
    RunResult r = run_kelzo(dir.path(), c.args, nullptr, bounded);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    // This also holds for the row where an existing file differs: it expects status 1 with nothing
    // on standard error.
    if (c.messages.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    }
    for (const std::string& m : c.messages)
      EXPECT_NE(r.err.find(m), std::string::npos) << c.what << "\n" << r.err;
    // The sets must be equal, so a leftover temporary fails the row just as a missing file does.
    EXPECT_EQ(tree(dir.path()), c.after) << c.what;
    if (c.check) c.check(dir.path());
  }
}

}  // namespace

namespace {

// Stored names are relative: a leading "/" and leading "../" are taken off
// (one warning for the run), the files still read where they are, and the
// archive extracts them inside the working directory.
TEST(Trust, StoredNamesAreMadeRelative) {
  // The run works in outer/run, so up.txt lies one level above it and is reached as ../up.txt,
  // while deep.dbf is named by its absolute path.
  ScratchDir outer;
  write_file(outer / "up.txt", text);
  write_file(outer / "abs/deep.dbf", table_data);
  fs::create_directories(outer / "run");
  const std::string absolute = (outer / "abs/deep.dbf").string();
  RunResult r = run_kelzo(outer / "run", "-1 a.kz ../up.txt " + shell_quote(absolute));
  ASSERT_EQ(r.status, 0) << r.err;
  // Both names lose a prefix, yet this one line is the whole of standard error: the warning names
  // the first prefix met and is not repeated for the second.
  EXPECT_EQ(r.err, "kelzo: Removing leading `../' from member names\n");
  const std::string archive = read_file(outer / "run/a.kz");
  const std::string header = archive.substr(0, archive.find('\x1A'));
  EXPECT_NE(header.find("\tup.txt\r\n"), std::string::npos) << header;
  // substr(1) takes off the leading "/", so /tmp/d/abs/deep.dbf must be stored as
  // tmp/d/abs/deep.dbf.
  EXPECT_NE(header.find("\t" + absolute.substr(1) + "\r\n"), std::string::npos) << header;
  ScratchDir dst;
  fs::copy_file(outer / "run/a.kz", dst / "a.kz");
  r = run_kelzo(dst.path(), "a.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dst / "up.txt"), text);
  // The leading "/" has to go here too: joining a path with an absolute one gives the absolute
  // one, and the check would read the original file instead of the extracted one.
  EXPECT_EQ(read_file(dst / absolute.substr(1)), table_data);
}

// Extracted files get the permission bits (less set-id bits and the umask)
// and the modification time they were stored with.
TEST(Trust, PermissionsAndTimesAreRestored) {
  ScratchDir src, dst;
  write_file(src / "tool.dbf", table_data);
  write_file(src / "notes.txt", text);
  // 04751 is the set-user-id bit with rwxr-x--x. Extraction must drop the first digit and keep the
  // rest.
  fs::permissions(src / "tool.dbf", static_cast<fs::perms>(04751));
  fs::permissions(src / "notes.txt", static_cast<fs::perms>(0604));
  // Far enough back that the time of extraction cannot pass for a restored one. It is set after
  // the file is written, since writing would move it.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(src / "tool.dbf", when);
  ASSERT_EQ(run_kelzo(src.path(), "-1 a.kz tool.dbf notes.txt").status, 0);
  fs::copy_file(src / "a.kz", dst / "a.kz");
  // The umask is fixed here because the caller's would show in the result. 022 takes away write
  // for group and others, which neither mode has, so 0751 and 0604 come through whole; under 077
  // they would become 0700 and 0600.
  RunResult r = run_kelzo(dst.path(), "a.kz", nullptr, "umask 022;");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(static_cast<int>(fs::status(dst / "tool.dbf").permissions()), 0751);
  EXPECT_EQ(static_cast<int>(fs::status(dst / "notes.txt").permissions()), 0604);
  // Compares the full time, fractions of a second included.
  EXPECT_EQ(fs::last_write_time(dst / "tool.dbf"), when);
}

// Files skipped because their directory cannot be written: status 1.
TEST(Trust, ReadOnlyDirectoryEndsWithStatusOne) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  ScratchDir src, dst;
  write_file(src / "sub/notes.txt", text);
  ASSERT_EQ(run_kelzo(src.path(), "-1 a.kz sub/notes.txt").status, 0);
  fs::copy_file(src / "a.kz", dst / "a.kz");
  fs::create_directories(dst / "sub");
  // The directory is there already but lets no entry be added, so the run fails at making the file
  // and not at making sub.
  fs::permissions(dst / "sub", static_cast<fs::perms>(0555));
  RunResult r = run_kelzo(dst.path(), "a.kz");
  // Write permission comes back before the checks, so that anything the run did leave in sub can
  // be deleted afterwards.
  fs::permissions(dst / "sub", static_cast<fs::perms>(0755));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dst / "sub/notes.txt"));
}

// A dictionary changed since the archive was made gives other words for the
// same codes: the file's checksum fails and the message says why.
TEST(Trust, ADifferentDictionaryIsNamed) {
  std::vector<std::string> words;
  // The two letters are i % 26 and i / 26, a different pair for each i, so the 300 words are
  // distinct: 0 gives zqaax, 1 gives zqbax and 27 gives zqbbx.
  for (int i = 0; i < 300; ++i) words.push_back("zq" + std::string(1, 'a' + i % 26) + std::string(1, 'a' + i / 26) + "x");
  auto dictionary = [](const std::vector<std::string>& list) {
    std::string d = "80000\n" + std::string(12, '\n');
    for (const std::string& w : list) d += w + "\n";
    return d;
  };
  ScratchDir bin, src, dst;
  fs::copy_file(KELZO_BINARY, bin / "kelzo");
  write_file(bin / "temp_ZOLB_dictzz.dic", dictionary(words));
  std::string story;
  // Draws on the first 250 words. 7 and 250 share no factor, so the second column does not repeat
  // a word within the 200 lines. Words 0 and 1 both occur, which the swap below relies on.
  for (int i = 0; i < 200; ++i) story += words[i % 250] + " " + words[(i * 7) % 250] + ".\n";
  write_file(src / "story.txt", story);
  RunResult r = run_in(src.path(), (bin / "kelzo").string(), "-1 a.kz story.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  // Without the text transform the story would not depend on the dictionary, and the swap below
  // would prove nothing.
  ASSERT_NE(r.out.find("(text)"), std::string::npos) << r.out;
  // Both words have five letters, so the dictionary keeps its size and its set of words, and the
  // restored text would keep its length. Only the checksum can tell that the words are wrong.
  std::swap(words[0], words[1]);
  write_file(bin / "temp_ZOLB_dictzz.dic", dictionary(words));
  fs::copy_file(src / "a.kz", dst / "a.kz");
  r = run_in(dst.path(), (bin / "kelzo").string(), "a.kz");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("story.txt: damaged (its checksum does not hold), not extracted; the "
                       "dictionary temp_ZOLB_dictzz.dic differs from the one it was stored with"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dst / "story.txt"));
}

// Two runs create the same archive at once: the one that finishes second
// finds the name taken, keeps what the first wrote, says why, and leaves no
// temporary.
TEST(Trust, TheLaterOfTwoCreatesSaysAnotherRunCreatedTheArchive) {
  ScratchDir dir;
  std::string noise;
  // A fixed seed gives the same bytes on each run. The arithmetic wraps at 32 bits, and the top
  // byte is used because the low bits of such a generator repeat after short periods. Data this
  // irregular hardly compresses, which keeps the first run busy.
  uint32_t x = 7;
  for (int i = 0; i < (1 << 19); ++i) {
    x = x * 1664525u + 1013904223u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  write_file(dir / "noise.dbf", noise);
  write_file(dir / "small.tar", "small");
  const std::string kelzo = shell_quote(KELZO_BINARY);
  // The first run goes to the background and has 0.3 seconds to get past its check for an existing
  // archive; the second, with five bytes at level 0, then finishes while the first is still
  // coding. The noise must stay large enough for that. The binary is quoted once for the inner
  // shell, and the whole script once more for the outer one.
  RunResult r = run_in(dir.path(), "/bin/sh",
                       "-c " + shell_quote(kelzo + " -1 same.kz noise.dbf >/dev/null 2>slow.err & " +
                                           "sleep 0.3; " + kelzo +
                                           " -0 same.kz small.tar >/dev/null; wait $!; echo $?"));
  // Both runs send their output to /dev/null, so this is just the status that wait returned for
  // the first run.
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(read_file(dir / "slow.err"),
            "same.kz: another run created this archive first; this run's archive is not kept\n");
  // slow.err is there because the shell made it. The extra parentheses keep the preprocessor from
  // splitting the macro's argument at the commas.
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"noise.dbf", "same.kz", "slow.err", "small.tar"}));
  // The name same.kz alone does not tell whose archive it is; small.tar in the listing shows that
  // the second run's was kept.
  RunResult listed = run_kelzo(dir.path(), "-l same.kz");
  EXPECT_NE(listed.out.find("small.tar"), std::string::npos) << listed.out;
}

// A run ended by any signal that ends it, creating or extracting, leaves
// nothing under the name it writes, nor a temporary: the terminal's and a
// batch scheduler's signals, a soft CPU limit's, a user's.
TEST(Trust, InterruptedRunsLeaveNothing) {
  ScratchDir src, dst;
  std::string noise;
  uint32_t x = 1;
  for (int i = 0; i < (1 << 20); ++i) {
    x = x * 1664525u + 1013904223u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  write_file(src / "noise.dbf", noise);
  ASSERT_EQ(run_kelzo(src.path(), "-1 n.kz noise.dbf").status, 0);
  // Moved, not copied: src is left with noise.dbf alone and dst with n.kz alone, which are the
  // sets the jobs expect afterwards.
  fs::rename(src / "n.kz", dst / "n.kz");
  const struct {
    const fs::path& dir;
    std::string args;
    std::set<std::string> after;
  } jobs[] = {
      {src.path(), "-4 a.kz noise.dbf", {"noise.dbf"}},
      {dst.path(), "n.kz", {"n.kz"}},
  };
  // The default action of each of these signals ends a process. INT and QUIT would not serve here,
  // since a non-interactive shell starts its background commands with both ignored.
  for (const char* sig : {"TERM", "HUP", "XCPU", "USR1"}) {
    for (const auto& job : jobs) {
      // The signal comes half a second into the run, so the noise has to be large enough to keep
      // both jobs busy for longer. For a process ended by a signal, wait gives 128 plus its
      // number, 143 for TERM.
      RunResult r = run_in(job.dir, "/bin/sh",
                           "-c " + shell_quote(shell_quote(KELZO_BINARY) + " " + job.args +
                                               " & sleep 0.5; kill -" + sig + " $!; wait $!; echo $?"));
      EXPECT_NE(r.out, "0\n") << sig << " " << job.args << ": the run ended before the signal";
      // Both directories are used again for the next signal, so an a.kz or a temporary left by one
      // round would show in the later ones too.
      EXPECT_EQ(tree(job.dir), job.after) << sig << " " << job.args;
    }
  }
}

}  // namespace
