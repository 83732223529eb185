#include "platform/file.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = std::exchange(other.stream_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() { close(); }

File File::open_read(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  struct stat st;
  if (f != nullptr && ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;  // a directory opens for reading but holds no bytes to store
    f = nullptr;
  }
  return File(f, name);
}

File File::open_write(const std::string& name) {
  return File(std::fopen(name.c_str(), "wb"), name);
}

File File::open_update(const std::string& name) {
  return File(std::fopen(name.c_str(), "r+b"), name);
}

File File::create_exclusive(const std::string& name) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return File(nullptr, name);
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return File(f, name);
}

File File::open_memory(const void* bytes, std::size_t n, const std::string& label) {
  // Opened for reading only, so the bytes are never written through the cast.
  return File(::fmemopen(const_cast<void*>(bytes), n, "rb"), label);
}

bool File::version(FileVersion& out) const {
  const int fd = stream_ != nullptr ? ::fileno(stream_) : -1;
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
         static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
         static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
  return true;
}

File File::adopt_descriptor(int fd, const std::string& name, const char* mode) {
  std::FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return File(f, name);
}

File File::open_temporary(const std::string& label) {
  return File(std::tmpfile(), label);
}

void File::write(const void* buffer, std::size_t n) {
  if (n != 0 && fwrite_unlocked(buffer, 1, n, stream_) != n) write_failed();
}

void File::seek(int64_t position) {
  if (fseeko(stream_, static_cast<off_t>(position), SEEK_SET) != 0) write_failed();
}

void File::seek_end() {
  if (fseeko(stream_, 0, SEEK_END) != 0) write_failed();
}

int64_t File::tell() { return static_cast<int64_t>(ftello(stream_)); }

void File::close() {
  if (stream_ == nullptr) return;
  std::FILE* f = std::exchange(stream_, nullptr);
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0) failed = true;
  if (failed) {
    if (errno == 0) errno = EIO;
    fatal_system_error(printable(name_));
  }
}

void File::close_unchecked() {
  if (stream_ == nullptr) return;
  int saved = errno;
  std::fclose(std::exchange(stream_, nullptr));
  errno = saved;
}

namespace {

// A read-only view of a descriptor that ends at `end`.
struct ShortenedReader {
  int fd;
  off64_t position;
  off64_t end;
};

ssize_t shortened_read(void* cookie, char* buffer, size_t size) {
  auto* r = static_cast<ShortenedReader*>(cookie);
  if (r->position >= r->end) return 0;
  const size_t n = std::min<size_t>(size, static_cast<size_t>(r->end - r->position));
  ssize_t got;
  do {
    got = ::pread(r->fd, buffer, n, r->position);
  } while (got < 0 && errno == EINTR);
  if (got > 0) r->position += got;
  return got;
}

int shortened_seek(void* cookie, off64_t* offset, int whence) {
  auto* r = static_cast<ShortenedReader*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->position : r->end;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  const off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  r->position = *offset = target;
  return 0;
}

int shortened_close(void* cookie) {
  auto* r = static_cast<ShortenedReader*>(cookie);
  const int result = ::close(r->fd);
  delete r;
  return result;
}

}  // namespace

bool File::end_reads_at(int64_t end) {
  const off_t position = ftello(stream_);
  if (position < 0 || end < 0) {
    if (end < 0) errno = EINVAL;
    return false;
  }
  const int fd = ::fcntl(::fileno(stream_), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  auto* reader = new ShortenedReader{fd, position, end};
  const cookie_io_functions_t io = {shortened_read, nullptr, shortened_seek, shortened_close};
  std::FILE* shortened = ::fopencookie(reader, "rb", io);
  if (shortened == nullptr) {
    const int saved = errno;
    ::close(fd);
    delete reader;
    errno = saved;
    return false;
  }
  close_unchecked();  // read-only: nothing buffered is lost
  stream_ = shortened;
  return true;
}

void File::write_failed() {
  if (errno == 0) errno = EIO;
  fatal_system_error(printable(name_));
}

int open_to_look_at(const std::string& name, struct stat& st) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &st) == 0) return fd;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

int64_t clock_milliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string executable_directory() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "./";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::vector<std::string> find_files(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = ::readdir(d)) {
    if (::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    struct stat st;
    std::string path = dir + entry->d_name;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(entry->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelzo
