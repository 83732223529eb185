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

// Walks the directory open on fd (which it closes) named prefix (ending in
// '/'), appending what it finds to walk.
void walk_open_directory(int fd, const std::string& prefix, DirectoryWalk& walk) {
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
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.emplace_back(entry->d_name);
  }
  if (errno != 0)
    walk.passed_over.push_back({prefix.substr(0, prefix.size() - 1), Reason::unreadable, errno});
  for (const std::string& entry : entries) {
    std::string name = prefix + entry;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      walk.passed_over.push_back({name, Reason::unreadable, errno});
    } else if (S_ISREG(st.st_mode)) {
      walk.files.push_back(name);
    } else if (S_ISLNK(st.st_mode)) {
      walk.passed_over.push_back({name, Reason::symbolic_link, 0});
    } else if (S_ISDIR(st.st_mode)) {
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
  std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    walk.passed_over.push_back({root, Reason::unreadable, errno});
    return walk;
  }
  walk_open_directory(fd, prefix, walk);
  std::sort(walk.files.begin(), walk.files.end());
  std::sort(walk.passed_over.begin(), walk.passed_over.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return walk;
}

bool is_directory(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string passed_over_text(const DirectoryWalk::PassedOver& entry) {
  switch (entry.reason) {
    case Reason::symbolic_link: return "symbolic link";
    case Reason::special_file: return "not a regular file";
    case Reason::unreadable: break;
  }
  return std::strerror(entry.error);
}

}  // namespace kelzo
