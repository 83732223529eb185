#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/ending_signals.h"
#include "platform/progress_line.h"

namespace kelzo {

namespace {

// The temporaries to remove if the run ends early. A signal handler reads
// them, so a slot's path is written completely before the slot is marked used
// (a lock-free atomic: the handler may read it, and so may the threads that
// extract segments at once, which take slots under a lock and give them back).
// A path is absolute, or relative to dir_fd when that is not -1.
struct Slot {
  std::atomic<int> used{0};
  static_assert(std::atomic<int>::is_always_lock_free);
  int dir_fd = -1;
  char path[PATH_MAX];
};
Slot slots[new_file_slots];

// The files to cut back to a length if the run ends early: a file that
// grows in place (register_cut_back). Read by the signal handler like slots.
struct CutBack {
  volatile std::sig_atomic_t used = 0;
  int fd = -1;
  off_t length = 0;
};
constexpr int cut_back_slots = 4;
CutBack cut_backs[cut_back_slots];

void cut_back_registered() {
  for (CutBack& cut : cut_backs)
    if (cut.used) {
      while (::ftruncate(cut.fd, cut.length) != 0 && errno == EINTR) {
      }
      cut.used = 0;
    }
}

void remove_registered() {
  for (Slot& slot : slots)
    if (slot.used) {
      if (slot.dir_fd >= 0)
        ::unlinkat(slot.dir_fd, slot.path, 0);
      else
        ::unlink(slot.path);
      slot.used = 0;
    }
}

extern "C" void remove_and_reraise(int sig) {
  const int saved = errno;
  cut_back_registered();
  remove_registered();
  give_terminal_back_now();
  // Default course: the process ends by the signal, as it would have.
  std::signal(sig, SIG_DFL);
  errno = saved;
  std::raise(sig);
}

extern "C" void remove_at_exit() {
  cut_back_registered();
  remove_registered();
}

}  // namespace

void remove_temporaries_at_the_end() {
  static std::atomic<bool> installed = false;
  if (installed.exchange(true)) return;
  std::atexit(remove_at_exit);
  for (int sig : ending_signals) {
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    // A signal the run was started with ignored (nohup) stays ignored, and
    // one a program around the run handles already (SIGALRM of a fuzzer's
    // timer, say) stays that program's.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action{};
    action.sa_handler = remove_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int other : ending_signals) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

// Read where the system shows it, for setting it to read it back is a
// moment in which another thread's new files would get no umask at all.
mode_t current_umask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(value);
  }
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}


namespace {

// The slot holds an absolute path, so the removal works whatever the working
// directory is by then.
int take_slot(const std::string& name, int dir_fd = -1) {
  std::string path = name;
  if (dir_fd < 0 && (path.empty() || path[0] != '/')) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return -1;
    path = std::string(cwd) + "/" + name;
  }
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Segments extract on several threads at once: one slot per taker.
  static std::mutex taking;
  std::lock_guard lock(taking);
  for (int i = 0; i < new_file_slots; ++i) {
    if (slots[i].used) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].dir_fd = dir_fd;
    slots[i].used = 1;
    return i;
  }
  errno = EMFILE;
  return -1;
}

}  // namespace

bool is_temporary_name(std::string_view file_name) {
  const std::size_t tag = file_name.rfind(temporary_tag);
  if (tag == std::string_view::npos) return false;
  const std::string_view suffix = file_name.substr(tag + temporary_tag.size());
  for (char c : suffix)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return tag == 0 ? suffix.size() == 8 : suffix.size() == 6;
}

CleanupSignalsBlocked::CleanupSignalsBlocked() {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : ending_signals) sigaddset(&block, sig);
  ::sigprocmask(SIG_BLOCK, &block, &previous_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int register_temporary_at(int dir_fd, const std::string& name) {
  return take_slot(name, dir_fd);
}

int register_cut_back(int fd, int64_t length) {
  static std::mutex taking;
  std::lock_guard lock(taking);
  for (int i = 0; i < cut_back_slots; ++i) {
    if (cut_backs[i].used) continue;
    cut_backs[i].fd = fd;
    cut_backs[i].length = static_cast<off_t>(length);
    cut_backs[i].used = 1;
    return i;
  }
  errno = EMFILE;
  return -1;
}

void release_cut_back(int slot) {
  if (slot >= 0 && slot < cut_back_slots) cut_backs[slot].used = 0;
}

void release_temporary(int slot) {
  if (slot >= 0 && slot < new_file_slots) slots[slot].used = 0;
}

NewFile::NewFile(NewFile&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      temporary_name_(std::move(other.temporary_name_)),
      identity_(other.identity_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    discard();
    slot_ = std::exchange(other.slot_, -1);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    temporary_name_ = std::move(other.temporary_name_);
    identity_ = other.identity_;
  }
  return *this;
}

NewFile::~NewFile() { discard(); }

bool move_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // No RENAME_NOREPLACE here: a hard link fails just as surely on an
  // existing name.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return false;
  ::unlinkat(from_dir, from.c_str(), 0);
  return true;
}

NewFile NewFile::create(const std::string& name) {
  NewFile file;
  std::string pattern = name + std::string(temporary_tag) + "XXXXXX";
  int fd = -1;
  int saved = 0;
  {
    // Blocked while the slot is filled: a signal in between would leave the
    // temporary unregistered.
    CleanupSignalsBlocked blocked;
    fd = pattern.size() < PATH_MAX ? ::mkstemp(pattern.data()) : (errno = ENAMETOOLONG, -1);
    saved = errno;
    if (fd >= 0) {
      file.slot_ = take_slot(pattern);
      saved = errno;
      if (file.slot_ < 0) ::unlink(pattern.c_str());
    }
  }
  if (fd < 0 || file.slot_ < 0) {
    if (fd >= 0) ::close(fd);
    errno = saved;
    return NewFile();
  }
  struct stat st{};
  ::fchmod(fd, 0666 & ~current_umask());
  ::fstat(fd, &st);
  file.fd_ = fd;
  file.name_ = name;
  file.temporary_name_ = pattern;
  file.identity_ = {st.st_dev, st.st_ino};
  return file;
}

File NewFile::stream() {
  if (fd_ < 0) {
    errno = EBADF;
    return File();
  }
  return File::adopt_descriptor(std::exchange(fd_, -1), name_, "w+b");
}

void NewFile::release_slot() {
  if (slot_ < 0) return;
  slots[slot_].used = 0;
  slot_ = -1;
}

bool NewFile::close_descriptor() {
  if (fd_ < 0) return true;
  if (::close(std::exchange(fd_, -1)) == 0) return true;
  const int saved = errno;
  discard();
  errno = saved;
  return false;
}

bool NewFile::commit() { return move_to_name(false); }

bool NewFile::replace() { return move_to_name(true); }

bool NewFile::move_to_name(bool replacing) {
  if (slot_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!close_descriptor()) return false;
  const bool moved = replacing ? ::rename(temporary_name_.c_str(), name_.c_str()) == 0
                               : move_without_replacing(AT_FDCWD, temporary_name_, AT_FDCWD, name_);
  if (moved) {
    release_slot();
    return true;
  }
  const int saved = errno;
  discard();
  errno = saved;
  return false;
}

void NewFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (slot_ < 0) return;
  const int saved = errno;
  ::unlink(temporary_name_.c_str());
  release_slot();
  errno = saved;
}

}  // namespace kelzo
