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
  static std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, 'x');
  for (char& c : s) c = letters[rng() % 36];
  return s;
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
  const mode_t mode =
      static_cast<mode_t>(attributes.mode.value_or(0666) & 0777 & ~umask_);
  bool ok = ::fchmod(file_fd_, mode) == 0;
  if (ok && attributes.modified) {
    const std::timespec times[2] = {{0, UTIME_NOW}, *attributes.modified};
    ok = ::futimens(file_fd_, times) == 0;
  }
  if (ok) ok = ::close(std::exchange(file_fd_, -1)) == 0;
  if (ok) ok = move_without_replacing(dir_fd_, temporary_name_, dir_fd_, leaf_);
  if (!ok) {
    discard();
    return false;
  }
  // The directories made for the file now hold it: they stay, and the
  // descriptors kept to remove them are closed.
  release();
  return true;
}

ExtractionRoot::ExtractionRoot(const std::string& directory) {
  fd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const mode_t m = ::umask(0);
  ::umask(m);
  umask_ = static_cast<uint32_t>(m);
}

ExtractionRoot::~ExtractionRoot() { close_quietly(fd_); }

ExtractionTarget ExtractionRoot::place(const std::string& name) {
  ExtractionTarget target;
  target.refusal = check_stored_name(name);
  if (target.refusal != NameRefusal::none) {
    target.placement = Placement::refused_name;
    return target;
  }
  auto fail = [&](Placement p) {
    target.placement = p;
    target.error = p == Placement::failed ? errno : 0;
    return std::move(target);
  };
  const std::vector<std::string> parts = components_of(name);
  const std::string& leaf = parts.back();

  // fds[i] is the directory that holds parts[i]; each is owned here until it
  // is handed to the PendingFile.
  std::vector<int> fds;
  auto close_all = [&] {
    for (int fd : fds) close_quietly(fd);
    fds.clear();
  };
  fds.push_back(::fcntl(fd_, F_DUPFD_CLOEXEC, 3));
  if (fds.back() < 0) return fail(Placement::failed);

  // Existing parents first: nothing is made until all of them have passed.
  std::size_t i = 0;
  for (; i + 1 < parts.size(); ++i) {
    int next = ::openat(fds.back(), parts[i].c_str(), directory_flags);
    if (next >= 0) {
      fds.push_back(next);
      continue;
    }
    if (errno == ENOENT) break;
    Placement p = classify_parent_failure(fds.back(), parts[i], errno);
    int saved = errno;
    close_all();
    errno = saved;
    return fail(p);
  }

  PendingFile pending;
  pending.umask_ = umask_;
  auto undo = [&](Placement p) {
    int saved = errno;
    close_all();
    pending.discard();
    errno = saved;
    return fail(p);
  };
  if (i + 1 == parts.size()) {
    // Every parent exists: look at the name itself without following it.
    struct stat st;
    if (::fstatat(fds.back(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return undo(Placement::symlink_in_the_way);
      if (!S_ISREG(st.st_mode)) return undo(Placement::not_regular);
      int fd = ::openat(fds.back(), leaf.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ELOOP) return undo(Placement::symlink_in_the_way);
        return undo(Placement::failed);
      }
      struct stat opened;
      if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close_quietly(fd);
        return undo(Placement::not_regular);
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      close_all();
      target.existing = File::adopt_descriptor(fd, name, "rb");
      if (!target.existing.is_open()) return fail(Placement::failed);
      target.placement = Placement::compare;
      return target;
    }
    if (errno != ENOENT) return undo(Placement::failed);
  } else {
    // The missing parents, made one by one and opened as made, so a link
    // put there meanwhile is refused like any other.
    for (; i + 1 < parts.size(); ++i) {
      if (::mkdirat(fds.back(), parts[i].c_str(), 0777) == 0) {
        int parent = ::fcntl(fds.back(), F_DUPFD_CLOEXEC, 3);
        if (parent < 0) {
          ::unlinkat(fds.back(), parts[i].c_str(), AT_REMOVEDIR);
          return undo(Placement::failed);
        }
        pending.made_.push_back({parent, parts[i]});
      } else if (errno != EEXIST) {
        return undo(Placement::failed);
      }
      int next = ::openat(fds.back(), parts[i].c_str(), directory_flags);
      if (next < 0) {
        Placement p = classify_parent_failure(fds.back(), parts[i], errno);
        return undo(p);
      }
      fds.push_back(next);
    }
  }

  // The temporary: a new name in the target directory, never a link, made
  // and registered for removal with no signal in between.
  int fd = -1;
  std::string temporary;
  {
    CleanupSignalsBlocked blocked;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temporary = std::string(temporary_tag) + random_suffix();
      fd = ::openat(fds.back(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd >= 0) {
      pending.cleanup_slot_ = register_temporary_at(fds.back(), temporary);
      if (pending.cleanup_slot_ < 0) {
        int saved = errno;
        ::unlinkat(fds.back(), temporary.c_str(), 0);
        close_quietly(fd);
        errno = saved;
        fd = -1;
      }
    }
  }
  if (fd < 0) return undo(Placement::failed);
  pending.dir_fd_ = fds.back();
  fds.pop_back();
  pending.temporary_name_ = temporary;
  pending.leaf_ = leaf;
  pending.file_fd_ = fd;
  int stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (stream_fd < 0) return undo(Placement::failed);
  pending.output_ = File::adopt_descriptor(stream_fd, name, "wb");
  if (!pending.output_.is_open()) return undo(Placement::failed);
  close_all();
  target.pending = std::move(pending);
  target.placement = Placement::extract;
  return target;
}

}  // namespace kelzo
