// Making recorded tree entries in a scratch directory: owners by name with
// the recorded id as fallback, directories that were there before left as
// they are, and hostile FIFO and device entries kept inside.
#include "archive/tree_extraction.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "e2e/run_util.h"

namespace kelzo {
namespace {

using kelzo_test::read_file;
using kelzo_test::run_kelzo;
using kelzo_test::RunResult;
using kelzo_test::ScratchDir;
using kelzo_test::write_file;
namespace fs = std::filesystem;

// The 5 is the nanoseconds of the modification time, which DirectoryThereBeforeIsLeftAsItIs reads
// back as tv_nsec. The last field is empty because a directory has no target.
TreeEntry directory(const std::string& name, uint32_t mode) {
  return {TreeEntryType::directory, mode, 1600000000, 5, name, ""};
}

// Uses lstat, so a symbolic link reports its own owner and mode. A failed call is recorded but
// does not end the test, and the caller then gets a status of all zeros.
struct stat status_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(TreeExtraction, OwnersByNameWithTheRecordedIdAsFallback) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser's run gives owners";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  ScratchDir dir;
  Trailer t;
  t.tree = {directory("by name", 0755), directory("by id", 0755),
            {TreeEntryType::symbolic_link, 0777, 1600000000, 0, "link", "by name"}};
  // Owners run parallel to the records: with no files in this trailer, owners[i] belongs to
  // tree[i]. The first has a user known here and an unknown group, the second an unknown user and
  // no group name, the third no names at all, so only its ids 4244 and 4345 can be used.
  t.owners = {{4242, 4343, "nobody", "no-such-group-of-kelzo"},
              {4242, 4343, "no-such-user-of-kelzo", ""},
              {4244, 4345, "", ""}};
  ExtractionRoot root(dir.path().string());
  TreeExtraction tree(&t, root, nullptr);
  RunStatus status;
  tree.finish(status);
  EXPECT_EQ(status.exit_status(), ExitStatus::success);
  const struct stat by_name = status_of(dir / "by name"), by_id = status_of(dir / "by id"),
                    link = status_of(dir / "link");
  EXPECT_EQ(by_name.st_uid, nobody->pw_uid);
  EXPECT_EQ(by_name.st_gid, 4343u) << "a group unknown here keeps its recorded id";
  EXPECT_EQ(by_id.st_uid, 4242u);
  EXPECT_EQ(by_id.st_gid, 4343u);
  EXPECT_EQ(link.st_uid, 4244u) << "the link itself, not what it names";
  EXPECT_EQ(by_name.st_mtim.tv_sec, 1600000000);
}

TEST(TreeExtraction, DirectoryThereBeforeIsLeftAsItIs) {
  ScratchDir dir;
  fs::create_directory(dir / "old");
  // A mode other than the recorded 0755, so that applying the record to the old directory would
  // show.
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0700), 0);
  Trailer t;
  t.tree = {directory("old", 0755), directory("old/new", 0750)};
  ExtractionRoot root(dir.path().string());
  TreeExtraction tree(&t, root, nullptr);
  RunStatus status;
  tree.finish(status);
  EXPECT_EQ(status.exit_status(), ExitStatus::success);
  const struct stat old = status_of(dir / "old"), made = status_of(dir / "old/new");
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(old.st_mode & 07777, 0700u);
  EXPECT_NE(old.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(made.st_mode & 07777, 0750u);
  EXPECT_EQ(made.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(made.st_mtim.tv_nsec, 5);
}

// An archive kelzo made, whose tree records are then rewritten (its trailer
// re-encoded, so it holds) to name FIFOs and devices where none may go: out
// of the directory, at an absolute name, below a symbolic link the archive
// makes, below one planted on disk. Each is refused by name, nothing
// appears outside, and the rest is still extracted.
TEST(TreeExtraction, HostileSpecialFileNamesAreRefused) {
  ScratchDir dir;
  write_file(dir / "src/t/a.txt", "alpha\n");
  ASSERT_EQ(::mkfifo((dir / "src/t/p").c_str(), 0600), 0);
  // Runs inside src so that the stored names begin with t/ and not with src/.
  const RunResult made = run_kelzo(dir / "src", "-0 ../t.kz t");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string bytes = read_file(dir / "t.kz");
  // Four bytes, most significant first, that start 20 bytes before the end of the archive hold the
  // trailer's length, counted back from the end of the file. Bytes 00 00 01 2C would give 300, so
  // the trailer would start 300 bytes before the end. The cast to unsigned char keeps a byte of
  // 0x80 or more from being sign-extended into the higher bits.
  const std::size_t at = bytes.size() - 20;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(bytes[at + i]);
  const std::size_t offset = bytes.size() - length;
  FoundTrailer found = decode_trailer(std::string_view(bytes).substr(offset));
  ASSERT_EQ(found.state, TrailerState::intact);
  Trailer t = found.trailer;
  auto fifo = [](const std::string& name) { return TreeEntry{TreeEntryType::fifo, 0644, 1600000000, 0, name, ""}; };
  TreeEntry device = fifo("../dev");
  device.type = TreeEntryType::character_device;
  device.device = makedev(1, 3);
  TreeEntry absolute_device = device;
  absolute_device.name = (dir / "outside/dev").string();
  // Replaces all tree records but leaves t.files alone. The link t/l comes before t/l/x, and t/ok
  // stands among the refused names to show that a refusal does not stop the records after it.
  t.tree = {directory("t", 0755),
            {TreeEntryType::symbolic_link, 0777, 1600000000, 0, "t/l", "../../outside"},
            fifo("../x"), fifo((dir / "outside/abs").string()), fifo("t/l/x"), fifo("planted/x"),
            fifo("t/ok"), device, absolute_device};
  // The tree has a new length, so the owners are rebuilt to keep one for each file and each tree
  // record, all copies of the archive's own first owner.
  t.owners.assign(t.files.size() + t.tree.size(), t.owners.front());
  // Only the trailer is exchanged. The bytes before it stay as they were, so t/a.txt can still be
  // extracted.
  write_file(dir / "t.kz", bytes.substr(0, offset) + encode_trailer(t));

  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "work/out");
  // Made before the extraction runs. Seen from work/out, the target is the scratch directory's own
  // outside, so planted/x would land there if the link were followed.
  fs::create_directory_symlink("../../outside", dir / "work/out/planted");
  const RunResult x = run_kelzo(dir / "work/out", "-q ../../t.kz");
  EXPECT_EQ(x.status, 1);
  const std::string abs = (dir / "outside").string();
  // The whole error output is compared, so the refusals must come in the order of the tree
  // records, with nothing between them. A link from the archive and one found on disk have
  // different messages.
  EXPECT_EQ(x.err,
            "../x: name leads outside the working directory, not extracted\n" +
            abs + "/abs: name leads outside the working directory, not extracted\n"
            "t/l/x: name leads through a symbolic link stored in the archive, not extracted\n"
            "planted/x: name leads through a symbolic link, not extracted\n"
            "../dev: name leads outside the working directory, not extracted\n" +
            abs + "/dev: name leads outside the working directory, not extracted\n");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  // is_empty follows the link, so this also fails if planted no longer leads to a directory.
  EXPECT_TRUE(fs::is_empty(dir / "work/out/planted"));
  // From work/out, ../x and ../dev would land in work, which the checks on outside do not cover.
  EXPECT_FALSE(fs::exists(dir / "work/x"));
  EXPECT_FALSE(fs::exists(dir / "work/dev"));
  EXPECT_TRUE(fs::is_fifo(dir / "work/out/t/ok"));
  EXPECT_TRUE(fs::is_symlink(dir / "work/out/t/l"));
  EXPECT_EQ(read_file(dir / "work/out/t/a.txt"), "alpha\n");
}

}  // namespace
}  // namespace kelzo
