// Modes and every kind of entry: as root a tree comes back exactly (sticky,
// group and set-id bits, FIFOs, character and block devices with their
// numbers, and with --xattrs their attributes and ACLs, in one segment and
// in several); another user gets the bits less the umask, or every bit but
// the set-id ones with -p, and a clear refusal for each device; a socket is
// passed over with a notice and never fails the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "run_util.h"

using namespace kelzo_test;

namespace {

void make_socket(const fs::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = p.string();
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::copy(path.begin(), path.end(), address.sun_path);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// One line per path below dir, never following a link: type, mode, owner,
// time and, for a device, its number.
std::map<std::string, std::string> entries(const fs::path& dir) {
  std::map<std::string, std::string> lines;
  for (const std::string& name : tree(dir)) {
    struct stat st;
    EXPECT_EQ(::lstat((dir / name).c_str(), &st), 0) << name;
    std::string line = S_ISDIR(st.st_mode)    ? "d"
                       : S_ISREG(st.st_mode)  ? "f"
                       : S_ISFIFO(st.st_mode) ? "p"
                       : S_ISCHR(st.st_mode)  ? "c"
                       : S_ISBLK(st.st_mode)  ? "b"
                       : S_ISSOCK(st.st_mode) ? "s"
                                              : "?";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    line += std::string(" ") + mode + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      line += " " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    lines[name] = line;
  }
  return lines;
}

// The modes of the entries of entries(dir).
std::map<std::string, std::string> modes(const fs::path& dir) {
  std::map<std::string, std::string> result;
  for (const auto& [name, line] : entries(dir)) result[name] = line.substr(0, 6);
  return result;
}

class FifosAndDevices : public ::testing::Test {
 protected:
  // src/t, made by the superuser: a sticky directory, a group-writable file,
  // a set-uid program owned by nobody, a set-gid directory of nobody's, a
  // read-only directory with a file and a FIFO inside, a FIFO of an owner
  // the system does not name, a character and a block device, and a socket.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the tree needs the superuser (owners, devices)";
    const fs::path t = scratch_ / "src/t";
    fs::create_directories(t / "sticky");
    fs::create_directories(t / "shared");
    fs::create_directories(t / "ro");
    write_file(t / "group.txt", "group\n");
    write_file(t / "setuid", "#!/bin/sh\n");
    write_file(t / "ro/inside", "inside\n");
    ASSERT_EQ(::mkfifo((t / "ro/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mknod((t / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((t / "loop").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    make_socket(t / "sock");
    // Owners first: a change of owner clears the set-id bits.
    ASSERT_EQ(::chown((t / "setuid").c_str(), 65534, 0), 0);
    ASSERT_EQ(::chown((t / "shared").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((t / "fifo").c_str(), 12345, 54321), 0);
    ASSERT_EQ(::chown((t / "loop").c_str(), 0, 6), 0);
    for (const auto& [name, mode] : std::map<std::string, mode_t>{{"sticky", 01777},
                                                                  {"shared", 02775},
                                                                  {"group.txt", 0664},
                                                                  {"setuid", 04755},
                                                                  {"fifo", 0640},
                                                                  {"ro/fifo", 0604},
                                                                  {"null", 0666},
                                                                  {"loop", 0660}})
      ASSERT_EQ(::chmod((t / name).c_str(), mode), 0) << name;
    int64_t second = 1600000000;
    for (const char* name : {"group.txt", "setuid", "ro/inside", "ro/fifo", "fifo", "null", "loop", "sticky",
                             "shared", "ro", ""}) {
      const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(second += 1000), 123456789}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (t / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((t / "ro").c_str(), 0555), 0);
    const RunResult made = kelzo("src", "-1 ../t.kz t");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(made.err, "t/sock: socket, not stored\n");
    EXPECT_NE(made.out.find("t/null: stored\n"), std::string::npos) << made.out;
  }

  RunResult kelzo(const std::string& dir, const std::string& args) {
    return run_kelzo(scratch_ / dir, args, nullptr, "TZ=UTC " + hang_guard);
  }

  // A run of kelzo as nobody, with umask 027, in out (which nobody owns).
  RunResult as_nobody(const std::string& out, const std::string& args) {
    fs::create_directories(scratch_ / out);
    EXPECT_EQ(::chown((scratch_ / out).c_str(), 65534, 65534), 0);
    fs::permissions(scratch_.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(scratch_ / "t.kz", fs::perms::others_read, fs::perm_options::add);
    return run_in(scratch_ / out, "/bin/sh",
                  "-c 'command -v setpriv >/dev/null || exit 77; umask 027; exec setpriv --reuid=65534 "
                  "--regid=65534 --clear-groups " + std::string(KELZO_BINARY) + " " + args + "'");
  }

  ScratchDir scratch_;
};

TEST_F(FifosAndDevices, RootGetsTheTreeBackExactly) {
  const RunResult l = kelzo(".", "-l t.kz");
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("\n      1, 3  2020-09-13 "), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("  crw-rw-rw-  root/root          t/null\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("  prw-r-----  12345/54321        t/fifo\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("3 files, 4 directories, 2 FIFOs, 2 devices, level 1"), std::string::npos) << l.out;

  fs::create_directories(scratch_ / "out");
  const RunResult x = kelzo("out", "../t.kz");
  ASSERT_EQ(x.status, 0) << x.err << x.out;
  EXPECT_EQ(x.err, "");
  std::map<std::string, std::string> expected = entries(scratch_ / "src/t");
  expected.erase("sock");
  EXPECT_EQ(entries(scratch_ / "out/t"), expected);
  EXPECT_EQ(modes(scratch_ / "out/t")["setuid"], "f 4755");
  EXPECT_EQ(modes(scratch_ / "out/t")["shared"], "d 2775");

  // tar finds nothing different either (it too passes the socket over).
  const RunResult tar = run_in(scratch_ / "src", "/bin/sh",
                               "-c 'command -v tar >/dev/null || exit 77; tar -cf ../t.tar t 2>/dev/null; "
                               "tar --compare -f ../t.tar -C ../out'");
  if (tar.status != 77) {
    EXPECT_EQ(tar.status, 0) << tar.out << tar.err;
  }

  // Again: all there, by type and device number.
  const RunResult again = kelzo("out", "../t.kz");
  EXPECT_EQ(again.status, 0) << again.err;
  for (const char* line : {"t/null: identical\n", "t/loop: identical\n", "t/fifo: identical\n", "t/ro/: exists\n"})
    EXPECT_NE(again.out.find(line), std::string::npos) << line << again.out;
  fs::remove(scratch_ / "out/t/null");
  ASSERT_EQ(::mknod((scratch_ / "out/t/null").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
  fs::remove(scratch_ / "out/t/fifo");
  ASSERT_EQ(::mknod((scratch_ / "out/t/fifo").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  const RunResult differs = kelzo("out", "../t.kz");
  EXPECT_EQ(differs.status, 1);
  EXPECT_EQ(differs.err,
            "t/fifo: a block device 7,0 is there, not compared\n"
            "t/null: a character device 1,5 is there, not compared\n");
  EXPECT_NE(differs.out.find("t/null: differs\n"), std::string::npos) << differs.out;
}

TEST_F(FifosAndDevices, AnotherUserGetsTheUmaskOrWithMinusPEveryBitButSetId) {
  const std::string refusals =
      "t/loop: only the superuser may make a block device 7,0, not extracted\n"
      "t/null: only the superuser may make a character device 1,3, not extracted\n";
  const RunResult plain = as_nobody("plain", "../t.kz");
  if (plain.status == 77) GTEST_SKIP() << "no setpriv";
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, refusals);
  EXPECT_EQ(modes(scratch_ / "plain/t"),
            (std::map<std::string, std::string>{{"fifo", "p 0640"},
                                                {"group.txt", "f 0640"},
                                                {"ro", "d 0550"},
                                                {"ro/fifo", "p 0600"},
                                                {"ro/inside", "f 0640"},
                                                {"setuid", "f 0750"},
                                                {"shared", "d 0750"},
                                                {"sticky", "d 0750"}}));

  const RunResult exact = as_nobody("exact", "-p ../t.kz");
  EXPECT_EQ(exact.status, 1);
  EXPECT_EQ(exact.err, refusals);
  EXPECT_EQ(modes(scratch_ / "exact/t"),
            (std::map<std::string, std::string>{{"fifo", "p 0640"},
                                                {"group.txt", "f 0664"},
                                                {"ro", "d 0555"},
                                                {"ro/fifo", "p 0604"},
                                                {"ro/inside", "f 0644"},
                                                {"setuid", "f 0755"},
                                                {"shared", "d 0775"},
                                                {"sticky", "d 1777"}}));
  // The times came back too, the read-only directory's after what is inside.
  std::map<std::string, std::string> src = entries(scratch_ / "src/t"), out = entries(scratch_ / "exact/t");
  for (const char* name : {"ro", "ro/fifo", "sticky", "group.txt"})
    EXPECT_EQ(out[name].substr(out[name].rfind(' ')), src[name].substr(src[name].rfind(' '))) << name;
}

// As root with --xattrs, the whole tree comes back in one segment and in
// several (a file cut into pieces): every kind of entry with its mode,
// owner and time, and user attributes and ACLs on files, a directory and a
// FIFO, as tar --compare and dumps of getfattr and getfacl see them. A
// FIFO's attribute that the user extracting may not set is named, and the
// FIFO stays.
TEST_F(FifosAndDevices, WithAttributesTheTreeComesBackInOneSegmentAndSeveral) {
  const fs::path src = scratch_ / "src";
  auto sh = [](const fs::path& dir, const std::string& command) {
    return run_in(dir, "/bin/sh", "-c " + shell_quote(command));
  };
  if (sh(src, "for t in getfattr setfattr getfacl setfacl; do command -v $t || exit 1; done").status != 0)
    GTEST_SKIP() << "needs getfattr, setfattr (attr) and getfacl, setfacl (acl)";
  if (sh(src, "setfattr -n user.probe -v 1 t/group.txt && setfattr -x user.probe t/group.txt").status != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  write_file(src / "t/big.bin", sample(5, 200000));
  const RunResult set = sh(src,
                           "setfattr -n user.color -v blue t/group.txt && setfacl -m u:nobody:r t/group.txt && "
                           "setfattr -n user.bin -v 0x00ff1b07 t/setuid && setfattr -n user.dir -v d t/sticky && "
                           "setfacl -d -m u:nobody:rx t/sticky && setfattr -n user.piece -v last t/big.bin && "
                           "setfacl -m u:nobody:r t/fifo && setfattr -n security.kelzo -v 1 t/fifo");
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_EQ(modes(src / "t")["setuid"], "f 4755");
  // Every attribute in hex and every ACL, entry by entry (the socket is not stored).
  const std::string dump =
      "find t ! -type s | LC_ALL=C sort | while IFS= read -r p; do getfattr -h -d -m - -e hex -- \"$p\"; "
      "getfacl -p -- \"$p\"; done";
  const RunResult source = sh(src, dump);
  ASSERT_EQ(source.status, 0) << source.err;
  for (const char* line : {"user:nobody:r--", "default:user:nobody:r-x", "security.kelzo=0x31", "user.piece="})
    ASSERT_NE(source.out.find(line), std::string::npos) << line << "\n" << source.out;
  const bool have_tar =
      sh(src, "command -v tar >/dev/null && tar --xattrs --xattrs-include='*' --acls -cf ../src.tar t").status == 0;

  std::map<std::string, std::string> expected = entries(src / "t");
  expected.erase("sock");
  for (const std::string cut : {"", "-j 2 --segment-size=64K "}) {
    SCOPED_TRACE(cut);
    fs::remove(scratch_ / "x.kz");
    fs::remove_all(scratch_ / "out");
    const RunResult made = kelzo("src", "--xattrs " + cut + "-1 ../x.kz t");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "t/sock: socket, not stored\n");
    if (!cut.empty()) {
      EXPECT_NE(made.out.find("\tt/big.bin.kelzo-piece-3: "), std::string::npos) << made.out;
    }
    fs::create_directories(scratch_ / "out");
    const RunResult x = kelzo("out", "--xattrs ../x.kz");
    ASSERT_EQ(x.status, 0) << x.err << x.out;
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(entries(scratch_ / "out/t"), expected);
    EXPECT_EQ(sh(scratch_ / "out", dump).out, source.out);
    if (have_tar) {
      const RunResult tar = sh(src, "tar --xattrs --xattrs-include='*' --acls --compare -f ../src.tar -C ../out");
      EXPECT_EQ(tar.status, 0) << tar.out << tar.err;
    }
  }

  fs::permissions(scratch_ / "x.kz", fs::perms::others_read, fs::perm_options::add);
  const RunResult user = as_nobody("nobody", "--xattrs ../x.kz");
  if (user.status == 77) GTEST_SKIP() << "no setpriv";
  EXPECT_EQ(user.status, 1);
  EXPECT_EQ(user.err,
            "t/fifo: extended attribute security.kelzo could not be set: Operation not permitted\n"
            "t/loop: only the superuser may make a block device 7,0, not extracted\n"
            "t/null: only the superuser may make a character device 1,3, not extracted\n");
  const RunResult acl = sh(scratch_ / "nobody", "getfacl -p --omit-header t/fifo");
  EXPECT_NE(acl.out.find("user:nobody:r--"), std::string::npos) << acl.out;
  EXPECT_EQ(modes(scratch_ / "nobody/t")["fifo"], "p 0640");
}

}  // namespace

// Named one by one, a FIFO is stored as an entry without ever being opened
// (no writer: an open would wait) and a socket is passed over with a notice;
// a walked directory's socket too. Neither fails the run.
TEST(NamedFifosAndSockets, NamedFifoStoredSocketPassedOver) {
  ScratchDir dir;
  write_file(dir / "a.txt", "alpha\n");
  write_file(dir / "d/b.txt", "beta\n");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0640), 0);
  make_socket(dir / "sock");
  make_socket(dir / "d/sock");
  const RunResult made = run_kelzo(dir.path(), "-0 a.kz a.txt pipe sock d", nullptr, hang_guard);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "d/sock: socket, not stored\nsock: socket, not stored\n");
  EXPECT_NE(made.out.find("pipe: stored\n"), std::string::npos) << made.out;

  fs::create_directories(dir / "out");
  const RunResult x = run_kelzo(dir / "out", "../a.kz", nullptr, hang_guard);
  EXPECT_EQ(x.status, 0) << x.err;
  struct stat st;
  ASSERT_EQ(::lstat((dir / "out/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(dir / "out/d/b.txt"), "beta\n");
  EXPECT_FALSE(fs::exists(dir / "out/sock"));
  EXPECT_FALSE(fs::exists(dir / "out/d/sock"));
}
