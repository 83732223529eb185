#include "archive/file_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "data/builtin_dictionary.h"
#include "platform/file.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

constexpr const char* dictionary_file_name = "./temp_ZOLB_dict1.dic";

mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Writes all of size bytes to fd; false with errno set on failure.
bool write_all(int fd, const unsigned char* p, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// A descriptor 0, 1 or 2 closed at start-up would otherwise be handed to the
// first file opened, and the archive could receive the console output.
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

void write_dictionary_file() {
  std::string temp_name = std::string(dictionary_file_name) + ".XXXXXX";
  std::vector<char> buffer(temp_name.begin(), temp_name.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  bool ok = fd >= 0;
  if (ok) {
    ::fchmod(fd, 0644 & ~current_umask());
    ok = write_all(fd, builtin_dictionary, builtin_dictionary_size);
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(buffer.data(), dictionary_file_name) != 0) ok = false;
    if (!ok) {
      int saved = errno;
      ::unlink(buffer.data());
      errno = saved;
    }
  }
  if (!ok) {
    report_system_error(std::string("warning: cannot write the dictionary file ") +
                        dictionary_file_name);
  }
}

std::string printable_name(const std::string& name) { return printable(name); }

void report_name_error(const std::string& name) { report_system_error(printable_name(name)); }

void fatal_name_error(const std::string& name) { fatal_system_error(printable_name(name)); }

}  // namespace kelzo
