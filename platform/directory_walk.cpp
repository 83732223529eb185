/*
 * Walks a directory tree depth first through open descriptors. One DirectoryWalk is passed down
 * the recursion, and each entry goes by its type to the files, the tree items or the names passed
 * over. A failure below the root is recorded and the walk goes on with the next entry. The lists
 * are sorted only at the end, when the whole tree has been seen.
 */
#include "platform/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelzo {

namespace {

using Reason = DirectoryWalk::Reason;

TreeItem item_of(const std::string& name, TreeItem::Kind kind, const struct stat& st) {
  TreeItem item;
  item.name = name;
  item.kind = kind;
  // The mask keeps the permission, set-id and sticky bits and drops the file type, which kind
  // already tells.
  item.mode = static_cast<uint32_t>(st.st_mode & 07777);
  item.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  item.mtime_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  item.uid = static_cast<uint32_t>(st.st_uid);
  item.gid = static_cast<uint32_t>(st.st_gid);
  return item;
}

// The target of the link entry in the directory open on dir_fd; false (with
// errno) when it cannot be read.
bool read_link_at(int dir_fd, const char* entry, std::size_t size_hint, std::string& target) {
  std::size_t room = std::max<std::size_t>(size_hint + 1, 256);
  for (;;) {
    target.assign(room, '\0');
    const ssize_t n = ::readlinkat(dir_fd, entry, target.data(), room);
    if (n < 0) return false;
    // readlinkat cuts a long target without an error, so a completely filled buffer counts as too
    // small. With a hint of 300 the room is 301: a result of 300 is whole, while 301 may be cut
    // and is tried again with 602.
    if (static_cast<std::size_t>(n) < room) {
      target.resize(static_cast<std::size_t>(n));
      return true;
    }
    room *= 2;  // the link grew since it was looked at
  }
}

// Walks the directory open on fd (which it closes) named prefix (ending in
// '/'), appending what it finds to walk.
void walk_open_directory(int fd, const std::string& prefix, DirectoryWalk& walk) {
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    walk.passed_over.push_back({prefix.substr(0, prefix.size() - 1), Reason::unreadable, error});
    return;
  }
  // The entries are read first and the subdirectories entered afterwards,
  // so that only one directory stream per level is open.
  std::vector<std::string> entries;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be zero beforehand.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.emplace_back(entry->d_name);
  }
  // The entries read before the error are still handled below.
  if (errno != 0)
    walk.passed_over.push_back({prefix.substr(0, prefix.size() - 1), Reason::unreadable, errno});
  // The stream stays open during this loop because its descriptor is the base for every lookup, so
  // a deep tree holds one descriptor per level.
  for (const std::string& entry : entries) {
    std::string name = prefix + entry;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      walk.passed_over.push_back({name, Reason::unreadable, errno});
    } else if (S_ISREG(st.st_mode)) {
      walk.files.push_back(name);
    } else if (S_ISLNK(st.st_mode)) {
      TreeItem item = item_of(name, TreeItem::Kind::symbolic_link, st);
      if (read_link_at(::dirfd(dir), entry.c_str(), static_cast<std::size_t>(st.st_size), item.target))
        walk.tree.push_back(std::move(item));
      else
        walk.passed_over.push_back({name, Reason::unreadable, errno});
    } else if (TreeItem item; special_file_item(name, st, item)) {
      walk.tree.push_back(std::move(item));
    } else if (S_ISSOCK(st.st_mode)) {
      walk.passed_over.push_back({name, Reason::socket, 0});
    } else if (S_ISDIR(st.st_mode)) {
      walk.tree.push_back(item_of(name, TreeItem::Kind::directory, st));
      int sub = ::openat(::dirfd(dir), entry.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0)
        walk.passed_over.push_back({name, errno == ELOOP ? Reason::symbolic_link : Reason::unreadable,
                                    errno == ELOOP ? 0 : errno});
      else
        walk_open_directory(sub, name + "/", walk);
    } else {
      walk.passed_over.push_back({name, Reason::special_file, 0});
    }
  }
  ::closedir(dir);
}

}  // namespace

DirectoryWalk walk_directory(const std::string& root) {
  DirectoryWalk walk;
  // Both "a" and "a/" give the prefix "a/", and "/" stays as it is.
  std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    walk.passed_over.push_back({root, Reason::unreadable, errno});
    return walk;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    // Only the tree entry loses its slashes: root "a//" is listed as "a", while names below it
    // keep the prefix "a//". The size test keeps "/" from becoming empty.
    std::string name = root;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    walk.tree.push_back(item_of(name, TreeItem::Kind::directory, st));
  }
  walk_open_directory(fd, prefix, walk);
  // Sorting is needed even within one directory, as readdir promises no order. Whole names are
  // compared, so "a-b" comes before "a/b" ('-' is below '/') and a directory need not be directly
  // followed by its contents.
  std::sort(walk.files.begin(), walk.files.end());
  std::sort(walk.tree.begin(), walk.tree.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::sort(walk.passed_over.begin(), walk.passed_over.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return walk;
}

bool special_file_item(const std::string& name, const struct stat& st, TreeItem& item) {
  TreeItem::Kind kind;
  if (S_ISFIFO(st.st_mode))
    kind = TreeItem::Kind::fifo;
  else if (S_ISCHR(st.st_mode))
    kind = TreeItem::Kind::character_device;
  else if (S_ISBLK(st.st_mode))
    kind = TreeItem::Kind::block_device;
  else
    return false;
  // The whole item is replaced, so a FIFO ends with device 0 whatever the caller's item held; when
  // false is returned, item is untouched.
  item = item_of(name, kind, st);
  if (kind != TreeItem::Kind::fifo) item.device = static_cast<uint64_t>(st.st_rdev);
  return true;
}

bool is_directory(const std::string& name) {
  struct stat st;
  // A name that stat cannot reach, such as a dangling link, counts as no directory.
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string passed_over_text(const DirectoryWalk::PassedOver& entry) {
  switch (entry.reason) {
    case Reason::symbolic_link: return "symbolic link";
    case Reason::socket: return "socket";
    case Reason::special_file: return "not a regular file";
    // Leaves the switch for strerror, as this is the one reason recorded with an errno.
    case Reason::unreadable: break;
  }
  return std::strerror(entry.error);
}

}  // namespace kelzo
