/*
 * Wraps stdio streams in a movable owner and adds streams that see only part of a descriptor.
 * Opening reports failure through an unopened File and errno, while failed writes, seeks and
 * checked closes go to the fatal-error path. A partial stream comes from open_range_stream, whose
 * callbacks share one RangeIo with the File: the stream frees it on closing, and range_ only
 * points at it so that further ranges can be derived. Whatever closes the stream must therefore
 * clear range_ as well.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <utility>

#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

// The source is left without a stream, so its destructor closes nothing. range_ travels with the
// stream because it points at that stream's state.
File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      name_(std::move(other.name_)),
      range_(std::exchange(other.range_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The stream held until now is closed before it is overwritten, and a failure to flush it is
    // still reported.
    close_without_throwing();
    stream_ = std::exchange(other.stream_, nullptr);
    name_ = std::move(other.name_);
    range_ = std::exchange(other.range_, nullptr);
  }
  return *this;
}

File::~File() { close_without_throwing(); }

File File::open_read(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  struct stat st;
  if (f != nullptr && ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Closed before errno is set, because fclose may change errno.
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
  // The umask trims 0666, as it does for files that fopen creates.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return File(nullptr, name);
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    // close may overwrite the errno of fdopen, which is the one the caller needs.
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
  // Streams made by fmemopen or fopencookie have no descriptor, so fileno gives -1 and both memory
  // files and range streams report no version.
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

File File::open_temporary_beside(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  // "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return open_temporary(name);
  // fdopen does not truncate, whatever its mode says; "w+b" only asks for reading and writing.
  return adopt_descriptor(fd, name, "w+b");
}

void File::write(const void* buffer, std::size_t n) {
  if (n != 0 && fwrite_unlocked(buffer, 1, n, stream_) != n) write_failed();
}

void File::seek(int64_t position) {
  // Seeking can flush buffered output, so a failure here may mean lost data and is treated like a
  // failed write.
  if (fseeko(stream_, static_cast<off_t>(position), SEEK_SET) != 0) write_failed();
}

void File::seek_end() {
  if (fseeko(stream_, 0, SEEK_END) != 0) write_failed();
}

// Unlike seek, a failure is not fatal here: the caller gets -1.
int64_t File::tell() { return static_cast<int64_t>(ftello(stream_)); }

bool File::close_stream() {
  // Cleared before closing, so that a later close or the destructor finds nothing left to do even
  // if the error is thrown. The RangeIo dies with the stream, so its pointer goes too.
  std::FILE* f = std::exchange(stream_, nullptr);
  range_ = nullptr;
  // Asked before fclose, which invalidates f. It catches an earlier failed write even when the
  // last flush succeeds.
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0) failed = true;
  if (failed && errno == 0) errno = EIO;
  return !failed;
}

void File::close() {
  if (stream_ == nullptr) return;
  if (!close_stream()) fatal_system_error(printable(name_));
}

void File::close_without_throwing() noexcept {
  if (stream_ == nullptr) return;
  if (close_stream()) return;
  // Where fatal errors are values, nothing may be thrown from here: the
  // error is kept for the thread's worker to hand on.
  if (fatal_errors_as_values()) {
    defer_fatal_error(printable(name_) + ": " + std::strerror(errno));
  } else {
    fatal_system_error(printable(name_));
  }
}

void File::close_unchecked() {
  if (stream_ == nullptr) return;
  // Callers may be giving up after an error, so the errno they hold survives the closing.
  int saved = errno;
  range_ = nullptr;
  std::fclose(std::exchange(stream_, nullptr));
  errno = saved;
}

// A stream's view of a descriptor: the bytes from base on, up to base + end
// (or the file's own end when end is negative), at positions counted from base.
struct File::RangeIo {
  // Owned by the stream: range_close closes it.
  int fd;
  off64_t base;
  // Kept here and not in the descriptor, whose own offset is shared with the descriptor it was
  // duplicated from.
  off64_t position;
  off64_t end;
};

namespace {

using RangeIo = File::RangeIo;

ssize_t range_read(void* cookie, char* buffer, size_t size) {
  auto* r = static_cast<RangeIo*>(cookie);
  size_t n = size;
  // With end 100, position 90 and size 4096, only 10 bytes are asked for. The next call returns 0,
  // which stdio takes as the end of the file.
  if (r->end >= 0) {
    if (r->position >= r->end) return 0;
    n = std::min<size_t>(size, static_cast<size_t>(r->end - r->position));
  }
  ssize_t got;
  do {
    // pread leaves the shared file offset alone, so the original stream and its ranges do not move
    // each other.
    got = ::pread(r->fd, buffer, n, r->base + r->position);
  } while (got < 0 && errno == EINTR);
  if (got > 0) r->position += got;
  return got;
}

ssize_t range_write(void* cookie, const char* buffer, size_t size) {
  auto* r = static_cast<RangeIo*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(r->fd, buffer + done, size - done, r->base + r->position);
    if (put < 0 && errno == EINTR) continue;
    // Bytes already written are reported as a short count; position has advanced by just that
    // many.
    if (put <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(put);
    r->position += put;
  }
  return static_cast<ssize_t>(done);
}

int range_seek(void* cookie, off64_t* offset, int whence) {
  auto* r = static_cast<RangeIo*>(cookie);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  off64_t end = r->end;
  // An open-ended range looks up the file's size at each such seek, so growth is noticed. A base
  // beyond the file's end gives an end of 0, not a negative one.
  if (whence == SEEK_END && end < 0) {
    struct stat st;
    if (::fstat(r->fd, &st) != 0) return -1;
    end = std::max<off64_t>(0, st.st_size - r->base);
  }
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->position : end;
  const off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  // fopencookie expects the resulting position back through offset. With end 100, SEEK_END and -10
  // give 90; a target past the end is accepted, and reading there finds the end of the file.
  r->position = *offset = target;
  return 0;
}

int range_close(void* cookie) {
  auto* r = static_cast<RangeIo*>(cookie);
  const int result = ::close(r->fd);
  delete r;
  return result;
}

}  // namespace

File File::open_range_stream(int fd, const std::string& name, int64_t base, int64_t position,
                             int64_t end, bool writable) {
  // Allocated by hand because the C stream takes it over and range_close deletes it.
  auto* io = new RangeIo{fd, base, position, end};
  const cookie_io_functions_t functions = {range_read, writable ? range_write : nullptr, range_seek,
                                           range_close};
  std::FILE* stream = ::fopencookie(io, writable ? "r+b" : "rb", functions);
  // No stream exists to run range_close, so the descriptor and the state are released here.
  if (stream == nullptr) {
    const int saved = errno;
    ::close(fd);
    delete io;
    errno = saved;
    return File(nullptr, name);
  }
  return File(stream, name, io);
}

bool File::end_reads_at(int64_t end) {
  // ftello allows for bytes buffered but not yet read, so the new stream carries on at the next
  // unread byte.
  const off_t position = ftello(stream_);
  if (position < 0 || end < 0) {
    if (end < 0) errno = EINVAL;
    return false;
  }
  const int source = range_ != nullptr ? range_->fd : ::fileno(stream_);
  const int64_t base = range_ != nullptr ? range_->base : 0;
  // The old stream closes its own descriptor, so the new one needs a duplicate. The 3 keeps it
  // clear of standard input, output and error.
  const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  File shortened = open_range_stream(fd, name_, base, position, end, false);
  if (!shortened.is_open()) return false;
  // The old stream goes only once its replacement is open, so every failure above leaves this File
  // usable.
  close_unchecked();  // read-only: nothing buffered is lost
  stream_ = std::exchange(shortened.stream_, nullptr);
  range_ = std::exchange(shortened.range_, nullptr);
  return true;
}

File File::range(int64_t offset, int64_t length, bool writable) {
  if (offset < 0) {
    errno = EINVAL;
    return File(nullptr, name_);
  }
  // Pushes out what this stream has buffered, so that it reaches the file before the range's own
  // writes.
  if (writable) std::fflush(stream_);
  const int source = range_ != nullptr ? range_->fd : ::fileno(stream_);
  // A range of a range counts from the outer base: base 1000 and offset 80 start at byte 1080 of
  // the file.
  const int64_t base = (range_ != nullptr ? range_->base : 0) + offset;
  const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return File(nullptr, name_);
  // Within a range that ends, so does the new one.
  int64_t end = length;
  if (range_ != nullptr && range_->end >= 0) {
    // In a range of 100 bytes, offset 80 leaves room for 20, so a length of 50 is cut to 20. An
    // offset past the end gives an empty range.
    const int64_t room = std::max<int64_t>(0, range_->end - offset);
    end = length < 0 ? room : std::min(length, room);
  }
  return open_range_stream(fd, name_, base, 0, end, writable);
}

void File::write_failed() {
  if (errno == 0) errno = EIO;
  fatal_system_error(printable(name_));
}

int open_to_look_at(const std::string& name, struct stat& st) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Either open failed and -1 goes back with its errno, or both calls worked and the caller owns
  // fd.
  if (fd < 0 || ::fstat(fd, &st) == 0) return fd;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

int64_t clock_milliseconds() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string executable_directory() {
  std::vector<char> buffer(4096);
  // readlink adds no terminating zero, so the path is built from the returned length.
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
    // FNM_PERIOD makes a leading dot match only a literal dot: "*" passes over ".x".
    if (::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    struct stat st;
    // No separator is added, so a non-empty dir must end in '/', as the result of
    // executable_directory does.
    std::string path = dir + entry->d_name;
    // stat follows symbolic links, so a link to a regular file counts.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(entry->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelzo
