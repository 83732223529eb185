#include "platform/extraction_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/new_file.h"

namespace kelzo {

namespace {

constexpr int directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void close_quietly(int fd) {
  if (fd >= 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
}

// The components of a name that passed check_stored_name, without the empty
// and "." ones a name may hold before its last.
std::vector<std::string> components_of(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// Why name cannot be opened as a directory below fd, after an openat that
// failed with errno: a symbolic link, something else, or the system error.
Placement classify_parent_failure(int fd, const std::string& name, int error) {
  struct stat st;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return Placement::through_symlink;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return Placement::failed;
    }
  }
  errno = error;
  return Placement::failed;
}

std::string random_suffix() {
  // One generator per thread: segments are extracted on several at once.
  thread_local std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, 'x');
  for (char& c : s) c = letters[rng() % 36];
  return s;
}

// The mode to give for recorded bits: exactly (same_permissions), with the
// set-id bits only when the owner was given too; otherwise the permission
// bits less the umask.
mode_t mode_to_give(uint32_t recorded, bool same_permissions, bool owner_given, uint32_t umask) {
  if (!same_permissions) return static_cast<mode_t>(recorded & 0777 & ~umask);
  return static_cast<mode_t>(recorded & (owner_given ? 07777u : 01777u));
}

// Records in target why a name cannot be placed (with errno when p is
// Placement::failed); false, for the steps of place() to return.
bool refuse(ExtractionTarget& target, Placement p) {
  target.placement = p;
  target.error = p == Placement::failed ? errno : 0;
  return false;
}

// The regular file leaf in dir, opened for reading without following it and
// checked again once open; -1, with why set, when that fails.
int open_for_compare(int dir, const std::string& leaf, Placement& why) {
  int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ELOOP ? Placement::symlink_in_the_way : Placement::failed;
    return -1;
  }
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close_quietly(fd);
    why = Placement::not_regular;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The temporary: a new name in dir, never a link, made and registered for
// removal (its slot in cleanup_slot) with no signal in between. Its
// descriptor, or -1 with errno saying why.
int make_temporary(int dir, std::string& temporary, int& cleanup_slot) {
  int fd = -1;
  CleanupSignalsBlocked blocked;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = std::string(temporary_tag) + random_suffix();
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd >= 0) {
    cleanup_slot = register_temporary_at(dir, temporary);
    if (cleanup_slot < 0) {
      int saved = errno;
      ::unlinkat(dir, temporary.c_str(), 0);
      close_quietly(fd);
      errno = saved;
      fd = -1;
    }
  }
  return fd;
}

}  // namespace

NameRefusal check_stored_name(std::string_view name) {
  if (name.empty()) return NameRefusal::empty;
  if (name.find('\0') != std::string_view::npos) return NameRefusal::nul_byte;
  if (name.front() == '/') return NameRefusal::absolute;
  std::size_t start = 0;
  std::string_view last;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    last = name.substr(start, end - start);
    if (last == "..") return NameRefusal::parent_component;
    start = end + 1;
  }
  if (last.empty() || last == ".") return NameRefusal::not_a_file_name;
  return NameRefusal::none;
}

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    output_ = std::move(other.output_);
    file_fd_ = std::exchange(other.file_fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    temporary_name_ = std::move(other.temporary_name_);
    leaf_ = std::move(other.leaf_);
    made_ = std::move(other.made_);
    other.made_.clear();
    cleanup_slot_ = std::exchange(other.cleanup_slot_, -1);
    umask_ = other.umask_;
    same_permissions_ = other.same_permissions_;
    replacing_ = other.replacing_;
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::release() {
  release_temporary(std::exchange(cleanup_slot_, -1));
  close_quietly(file_fd_);
  close_quietly(dir_fd_);
  for (const MadeDirectory& d : made_) close_quietly(d.parent_fd);
  file_fd_ = dir_fd_ = -1;
  made_.clear();
}

void PendingFile::discard() {
  if (!is_open() && made_.empty()) return;
  int saved = errno;
  // What is still buffered is of no use, and failing to write it out must
  // not end the run.
  output_.close_unchecked();
  if (dir_fd_ >= 0 && !temporary_name_.empty()) ::unlinkat(dir_fd_, temporary_name_.c_str(), 0);
  for (auto it = made_.rbegin(); it != made_.rend(); ++it)
    ::unlinkat(it->parent_fd, it->name.c_str(), AT_REMOVEDIR);
  release();
  errno = saved;
}

bool PendingFile::commit(const FileAttributes& attributes) {
  if (!is_open()) {
    errno = EBADF;
    return false;
  }
  output_.close();  // a failure to write out what is buffered is fatal
  owner_error_ = 0;
  bool owner_given = false;
  if (attributes.uid || attributes.gid) {
    const uid_t uid = attributes.uid ? static_cast<uid_t>(*attributes.uid) : static_cast<uid_t>(-1);
    const gid_t gid = attributes.gid ? static_cast<gid_t>(*attributes.gid) : static_cast<gid_t>(-1);
    if (::fchown(file_fd_, uid, gid) != 0)
      owner_error_ = errno;
    else
      owner_given = true;
  }
  attribute_failures_ = set_attributes_on_descriptor(file_fd_, attributes.xattrs);
  // After the owner: a change of owner clears the set-id bits.
  const mode_t mode = attributes.mode
                          ? mode_to_give(*attributes.mode, same_permissions_, owner_given, umask_)
                          : static_cast<mode_t>(0666 & ~umask_);
  bool ok = ::fchmod(file_fd_, mode) == 0;
  if (ok && attributes.modified) {
    const std::timespec times[2] = {{0, UTIME_NOW}, *attributes.modified};
    ok = ::futimens(file_fd_, times) == 0;
  }
  if (ok) ok = ::close(std::exchange(file_fd_, -1)) == 0;
  if (ok)
    ok = replacing_ ? ::renameat(dir_fd_, temporary_name_.c_str(), dir_fd_, leaf_.c_str()) == 0
                    : move_without_replacing(dir_fd_, temporary_name_, dir_fd_, leaf_);
  if (!ok) {
    discard();
    return false;
  }
  // The directories made for the file now hold it: they stay, and the
  // descriptors kept to remove them are closed.
  release();
  return true;
}

bool PendingFile::same_target(const PendingFile& other) const {
  if (!is_open() || !other.is_open() || leaf_ != other.leaf_) return false;
  struct stat mine {}, theirs {};
  return ::fstat(dir_fd_, &mine) == 0 && ::fstat(other.dir_fd_, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

File PendingFile::read_back() {
  if (!is_open()) {
    errno = EBADF;
    return File();
  }
  const std::string name = output_.name();
  output_.close();  // a failure to write out what is buffered is fatal
  const int fd = ::openat(dir_fd_, temporary_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return File();
  return File::adopt_descriptor(fd, name, "rb");
}

ExtractionRoot::ExtractionRoot(const std::string& directory, bool replace_existing, bool same_permissions)
    : replace_existing_(replace_existing), same_permissions_(same_permissions) {
  fd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  umask_ = static_cast<uint32_t>(current_umask());
}

ExtractionRoot::~ExtractionRoot() { close_quietly(fd_); }

// One name's way down from the root: its components and the directories
// opened for them, fds[i] holding parts[i]. The descriptors are owned here
// until the last is handed to the PendingFile.
struct ExtractionRoot::Walk {
  explicit Walk(const std::string& name) : parts(components_of(name)) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() { close(); }

  void close() {
    for (int fd : fds) close_quietly(fd);
    fds.clear();
  }
  int last() const { return fds.back(); }
  const std::string& leaf() const { return parts.back(); }

  std::vector<std::string> parts;
  std::vector<int> fds;
  bool parents_existed = false;  // so the last component may exist too
};

ExtractionTarget ExtractionRoot::place(const std::string& name) {
  ExtractionTarget target;
  target.refusal = check_stored_name(name);
  if (target.refusal != NameRefusal::none) {
    target.placement = Placement::refused_name;
    return target;
  }
  Walk walk(name);
  PendingFile pending;
  pending.umask_ = umask_;
  pending.same_permissions_ = same_permissions_;
  if (!open_parents(walk, pending, target) || !place_last(name, walk, pending, target)) pending.discard();
  return target;
}

// The parents, from the root down: the existing ones first, each opened
// without following it, and only when all of them have passed the missing
// ones, made one by one and opened as made, so a link put there meanwhile is
// refused like any other.
bool ExtractionRoot::open_parents(Walk& walk, PendingFile& pending, ExtractionTarget& target) {
  const std::vector<std::string>& parts = walk.parts;
  walk.fds.push_back(::fcntl(fd_, F_DUPFD_CLOEXEC, 3));
  if (walk.last() < 0) return refuse(target, Placement::failed);

  std::size_t i = 0;
  for (; i + 1 < parts.size(); ++i) {
    int next = ::openat(walk.last(), parts[i].c_str(), directory_flags);
    if (next >= 0) {
      walk.fds.push_back(next);
      continue;
    }
    if (errno == ENOENT) break;
    return refuse(target, classify_parent_failure(walk.last(), parts[i], errno));
  }
  walk.parents_existed = i + 1 == parts.size();

  for (; i + 1 < parts.size(); ++i) {
    if (::mkdirat(walk.last(), parts[i].c_str(), 0777) == 0) {
      int parent = ::fcntl(walk.last(), F_DUPFD_CLOEXEC, 3);
      if (parent < 0) {
        ::unlinkat(walk.last(), parts[i].c_str(), AT_REMOVEDIR);
        return refuse(target, Placement::failed);
      }
      pending.made_.push_back({parent, parts[i]});
    } else if (errno != EEXIST) {
      return refuse(target, Placement::failed);
    }
    int next = ::openat(walk.last(), parts[i].c_str(), directory_flags);
    if (next < 0) return refuse(target, classify_parent_failure(walk.last(), parts[i], errno));
    walk.fds.push_back(next);
  }
  return true;
}

// The last component, in the directory the walk reached. When every parent
// existed, what is under it is looked at without following it: a regular
// file is opened for the compare, or marked to be replaced; anything else
// refuses the name. Then the temporary is made.
bool ExtractionRoot::place_last(const std::string& name, Walk& walk, PendingFile& pending,
                                ExtractionTarget& target) {
  const std::string& leaf = walk.leaf();
  if (walk.parents_existed) {
    struct stat st;
    if (::fstatat(walk.last(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return refuse(target, Placement::symlink_in_the_way);
      if (!S_ISREG(st.st_mode)) return refuse(target, Placement::not_regular);
      if (replace_existing_) {
        pending.replacing_ = true;
      } else {
        Placement why = Placement::failed;
        const int fd = open_for_compare(walk.last(), leaf, why);
        if (fd < 0) return refuse(target, why);
        walk.close();
        target.existing = File::adopt_descriptor(fd, name, "rb");
        if (!target.existing.is_open()) return refuse(target, Placement::failed);
        target.placement = Placement::compare;
        return true;
      }
    } else if (errno != ENOENT) {
      return refuse(target, Placement::failed);
    }
  }

  std::string temporary;
  const int fd = make_temporary(walk.last(), temporary, pending.cleanup_slot_);
  if (fd < 0) return refuse(target, Placement::failed);
  pending.dir_fd_ = walk.last();
  walk.fds.pop_back();
  pending.temporary_name_ = temporary;
  pending.leaf_ = leaf;
  pending.file_fd_ = fd;
  int stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (stream_fd < 0) return refuse(target, Placement::failed);
  pending.output_ = File::adopt_descriptor(stream_fd, name, "wb");
  if (!pending.output_.is_open()) return refuse(target, Placement::failed);
  walk.close();
  target.pending = std::move(pending);
  target.placement = Placement::extract;
  return true;
}

}  // namespace kelzo

namespace kelzo {

ParentDirectory::ParentDirectory(ParentDirectory&& other) noexcept { *this = std::move(other); }

ParentDirectory& ParentDirectory::operator=(ParentDirectory&& other) noexcept {
  if (this != &other) {
    close_quietly(fd);
    placement = other.placement;
    refusal = other.refusal;
    error = other.error;
    fd = std::exchange(other.fd, -1);
    leaf = std::move(other.leaf);
  }
  return *this;
}

ParentDirectory::~ParentDirectory() { close_quietly(fd); }

ParentDirectory ExtractionRoot::reach_parent(const std::string& name, bool make_missing) {
  ParentDirectory parent;
  parent.refusal = check_stored_name(name);
  if (parent.refusal != NameRefusal::none) {
    parent.placement = Placement::refused_name;
    return parent;
  }
  auto fail = [&](Placement p, int error) {
    close_quietly(std::exchange(parent.fd, -1));
    parent.placement = p;
    parent.error = p == Placement::failed ? error : 0;
    return std::move(parent);
  };
  const std::vector<std::string> parts = components_of(name);
  parent.fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (parent.fd < 0) return fail(Placement::failed, errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(parent.fd, parts[i].c_str(), directory_flags);
    if (next < 0 && errno == ENOENT && make_missing) {
      if (::mkdirat(parent.fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST)
        return fail(Placement::failed, errno);
      next = ::openat(parent.fd, parts[i].c_str(), directory_flags);
    }
    if (next < 0) {
      const Placement p = classify_parent_failure(parent.fd, parts[i], errno);
      return fail(p, errno);
    }
    close_quietly(std::exchange(parent.fd, next));
  }
  parent.leaf = parts.back();
  parent.placement = Placement::extract;
  return parent;
}

bool ExtractionRoot::look(const std::string& name, LookedAt& found) {
  found = LookedAt{};
  ParentDirectory parent = reach_parent(name, false);
  if (!parent.is_open()) return parent.placement == Placement::failed && parent.error == ENOENT;
  struct stat st;
  if (::fstatat(parent.fd, parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  found.device = static_cast<uint64_t>(st.st_dev);
  found.inode = static_cast<uint64_t>(st.st_ino);
  if (S_ISDIR(st.st_mode)) {
    found.kind = LookedAt::Kind::directory;
  } else if (S_ISREG(st.st_mode)) {
    found.kind = LookedAt::Kind::regular_file;
  } else if (S_ISFIFO(st.st_mode)) {
    found.kind = LookedAt::Kind::fifo;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    found.kind = S_ISCHR(st.st_mode) ? LookedAt::Kind::character_device : LookedAt::Kind::block_device;
    found.node_device = static_cast<uint64_t>(st.st_rdev);
  } else if (S_ISLNK(st.st_mode)) {
    found.kind = LookedAt::Kind::symbolic_link;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(parent.fd, parent.leaf.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<std::size_t>(n));
    found.target = std::move(target);
  } else {
    found.kind = LookedAt::Kind::other;
  }
  return true;
}

namespace {

TreeStep step_failed(const ParentDirectory& parent) {
  TreeStep step;
  step.placement = parent.placement;
  step.refusal = parent.refusal;
  step.error = parent.error;
  return step;
}

TreeStep step_of(bool ok) {
  TreeStep step;
  step.ok = ok;
  step.placement = ok ? Placement::extract : Placement::failed;
  step.error = ok ? 0 : errno;
  return step;
}

bool is_special_file(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

// The name by which the kernel reaches the file a descriptor holds, whatever
// its path: what changes a mode or a time on a node opened O_PATH, which
// fchmod and futimens do not take.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Owner and group ids of attributes, -1 for the ones not given.
uid_t owner_id(const FileAttributes& a) { return a.uid ? static_cast<uid_t>(*a.uid) : static_cast<uid_t>(-1); }
gid_t group_id(const FileAttributes& a) { return a.gid ? static_cast<gid_t>(*a.gid) : static_cast<gid_t>(-1); }

// Gives the FIFO or device leaf in dir, looked at as looked, its owner, then
// extended attributes, mode and time, through a descriptor that holds the
// node itself: opened O_PATH (so a device is never opened, with what that
// could do) without following a link, and checked to be the node looked at.
TreeStep set_node_attributes(int dir, const std::string& leaf, const struct stat& looked,
                             const FileAttributes& attributes, bool same_permissions, uint32_t umask) {
  const int fd = ::openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return step_of(false);
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && (st.st_dev != looked.st_dev || st.st_ino != looked.st_ino)) {
    errno = EEXIST;  // replaced meanwhile
    ok = false;
  }
  const bool owner = attributes.uid || attributes.gid;
  if (ok && owner) ok = ::fchownat(fd, "", owner_id(attributes), group_id(attributes), AT_EMPTY_PATH) == 0;
  std::vector<AttributeFailure> failures;
  if (ok) failures = set_attributes_of_node(fd, attributes.xattrs);
  const std::string path = descriptor_path(fd);
  if (ok && attributes.mode)
    ok = ::chmod(path.c_str(), mode_to_give(*attributes.mode, same_permissions, owner, umask)) == 0;
  if (ok && attributes.modified) {
    const std::timespec times[2] = {{0, UTIME_NOW}, *attributes.modified};
    ok = ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  }
  TreeStep step = step_of(ok);
  step.attribute_failures = std::move(failures);
  close_quietly(fd);
  return step;
}

}  // namespace

TreeStep ExtractionRoot::make_directory(const std::string& name) {
  ParentDirectory parent = reach_parent(name, true);
  if (!parent.is_open()) return step_failed(parent);
  return step_of(::mkdirat(parent.fd, parent.leaf.c_str(), 0777) == 0);
}

TreeStep ExtractionRoot::make_symbolic_link(const std::string& name, const std::string& target) {
  ParentDirectory parent = reach_parent(name, true);
  if (!parent.is_open()) return step_failed(parent);
  return step_of(::symlinkat(target.c_str(), parent.fd, parent.leaf.c_str()) == 0);
}

TreeStep ExtractionRoot::make_hard_link(const std::string& name, const std::string& existing) {
  ParentDirectory from = reach_parent(existing, false);
  if (!from.is_open()) return step_failed(from);
  struct stat st;
  if (::fstatat(from.fd, from.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return step_of(false);
  if (!S_ISREG(st.st_mode)) {
    TreeStep step;
    step.placement = S_ISLNK(st.st_mode) ? Placement::symlink_in_the_way : Placement::not_regular;
    return step;
  }
  ParentDirectory to = reach_parent(name, true);
  if (!to.is_open()) return step_failed(to);
  return step_of(::linkat(from.fd, from.leaf.c_str(), to.fd, to.leaf.c_str(), 0) == 0);
}

TreeStep ExtractionRoot::make_special_file(const std::string& name, SpecialFile kind, uint64_t device) {
  ParentDirectory parent = reach_parent(name, true);
  if (!parent.is_open()) return step_failed(parent);
  const mode_t type = kind == SpecialFile::fifo               ? S_IFIFO
                      : kind == SpecialFile::character_device ? S_IFCHR
                                                              : S_IFBLK;
  const dev_t number = kind == SpecialFile::fifo ? 0 : static_cast<dev_t>(device);
  return step_of(::mknodat(parent.fd, parent.leaf.c_str(), type | 0600, number) == 0);
}

TreeStep ExtractionRoot::set_attributes(const std::string& name, const FileAttributes& attributes) {
  ParentDirectory parent = reach_parent(name, false);
  if (!parent.is_open()) return step_failed(parent);
  const uid_t uid = owner_id(attributes);
  const gid_t gid = group_id(attributes);
  const bool owner = attributes.uid || attributes.gid;
  struct stat st;
  if (::fstatat(parent.fd, parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return step_of(false);
  if (S_ISLNK(st.st_mode)) {
    bool ok = !owner || ::fchownat(parent.fd, parent.leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0;
    std::vector<AttributeFailure> failures;
    if (ok) failures = set_attributes_below(parent.fd, parent.leaf, attributes.xattrs);
    if (ok && attributes.modified) {
      const std::timespec times[2] = {{0, UTIME_NOW}, *attributes.modified};
      ok = ::utimensat(parent.fd, parent.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    TreeStep step = step_of(ok);
    step.attribute_failures = std::move(failures);
    return step;
  }
  if (is_special_file(st.st_mode))
    return set_node_attributes(parent.fd, parent.leaf, st, attributes, same_permissions_, umask_);
  if (!S_ISDIR(st.st_mode)) {
    TreeStep step;
    step.placement = Placement::not_regular;
    return step;
  }
  const int fd = ::openat(parent.fd, parent.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return step_of(false);
  bool ok = !owner || ::fchown(fd, uid, gid) == 0;
  std::vector<AttributeFailure> failures;
  if (ok) failures = set_attributes_on_descriptor(fd, attributes.xattrs);
  // After the owner: a change of owner clears the set-id bits.
  if (ok && attributes.mode)
    ok = ::fchmod(fd, mode_to_give(*attributes.mode, same_permissions_, owner, umask_)) == 0;
  if (ok && attributes.modified) {
    const std::timespec times[2] = {{0, UTIME_NOW}, *attributes.modified};
    ok = ::futimens(fd, times) == 0;
  }
  TreeStep step = step_of(ok);
  step.attribute_failures = std::move(failures);
  close_quietly(fd);
  return step;
}

}  // namespace kelzo
