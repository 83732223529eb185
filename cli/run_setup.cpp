#include "cli/run_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "data/builtin_dictionary.h"
#include "platform/new_file.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

constexpr const char* dictionary_file_name = "./temp_ZOLB_dict1.dic";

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

std::optional<FileIdentity> write_dictionary_file() {
  // Under a temporary name first (removed if the run ends before it is
  // whole), then renamed over the old file.
  NewFile file = NewFile::create(dictionary_file_name);
  bool ok = file.is_open();
  std::optional<FileIdentity> written;
  if (ok && write_all(file.descriptor(), builtin_dictionary, builtin_dictionary_size) &&
      file.replace())
    written = file.identity();
  if (!written) {
    report_system_error(std::string("warning: cannot write the dictionary file ") +
                        dictionary_file_name);
  }
  return written;
}

}  // namespace kelzo
