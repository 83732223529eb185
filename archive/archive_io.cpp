/*
 * Lets a run use the standard streams as if they were seekable files, by copying input to a
 * temporary file and giving output a File of its own. That File is data_output, one object shared
 * by the three functions for standard output: it must be claimed before data is written to it, and
 * released afterwards so that a failed close is noticed.
 */
#include "archive/archive_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/stop.h"

namespace kelzo {

namespace {

constexpr std::size_t copy_block = 1 << 16;

File data_output;

}  // namespace

void check_standard_stream_archive(bool reading, bool names_given) {
  if (reading) {
    if (::isatty(0))
      fatal_error("kelzo: an archive is not read from a terminal (give its name, or pipe it in)");
    return;
  }
  if (::isatty(1))
    fatal_error("kelzo: an archive is not written to a terminal (redirect standard output)");
  if (!names_given)
    fatal_error("kelzo: an archive written to standard output takes the names of its files "
                "from the command line, not from standard input");
}

File open_archive_to_read(const std::string& name) {
  if (name != "-") return File::open_read(name);
  File copy = File::open_temporary(name);
  if (!copy.is_open()) fatal_system_error("kelzo: temporary file");
  std::vector<char> buffer(copy_block);
  for (;;) {
    const ssize_t n = ::read(0, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal can interrupt the read before a byte arrives, which is neither the end nor a
      // failure.
      if (errno == EINTR) continue;
      fatal_system_error("standard input");
    }
    copy.write(buffer.data(), static_cast<std::size_t>(n));
  }
  copy.rewind();
  return copy;
}

void claim_standard_output() {
  // Text still buffered must leave before descriptor 1 changes, or it would come out on standard
  // error.
  std::fflush(stdout);
  // The minimum of 3 keeps the copy off descriptors 0 to 2, even when one of them is closed.
  const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0 || ::dup2(2, 1) < 0) fatal_system_error("standard output");
  data_output = File::adopt_descriptor(fd, "standard output", "wb");
  if (!data_output.is_open()) fatal_system_error("standard output");
}

File& standard_output_data() { return data_output; }

void release_standard_output() { data_output.close(); }

void copy_to_end(File& from, File& to) {
  std::vector<char> buffer(copy_block);
  for (;;) {
    const std::size_t n = from.read(buffer.data(), buffer.size());
    if (n == 0) break;
    to.write(buffer.data(), n);
  }
}

}  // namespace kelzo
