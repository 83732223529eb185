#include "archive/append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/file_policy.h"
#include "archive/segments.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
  fatal_error(printable(name) + ": " + why + "; nothing appended");
}

}  // namespace

AppendTarget check_append_target(Options& options) {
  const std::string& name = options.archive_name;
  AppendTarget target;
  target.name = name;
  struct stat st{};
  if (::lstat(name.c_str(), &st) != 0) fatal_name_error(name);
  const int fd = open_to_look_at(name, st);
  if (fd < 0) fatal_name_error(name);
  ::close(fd);
  if (!S_ISREG(st.st_mode)) refuse(name, "not a regular file, refused as an archive");
  File archive = File::open_read(name);
  if (!archive.is_open()) fatal_name_error(name);
  archive.seek_end();
  target.length = archive.tell();
  target.identity = {st.st_dev, st.st_ino};
  const std::vector<SegmentExtent> extents = find_segments(archive, target.length);
  std::size_t intact = extents.size();
  // An unfinished tail after an intact segment is cut off; every other
  // segment must be intact.
  if (extents.size() > 1 && !extents.back().intact) --intact;
  for (std::size_t k = 0; k < intact; ++k)
    if (!extents[k].intact) {
      if (extents.size() == 1)
        refuse(name, target.length == 0 ? "empty, not a kelzo archive"
                                        : "not a kelzo archive with an intact trailer");
      refuse(name, "segment " + std::to_string(k + 1) + " of " + std::to_string(extents.size()) +
                       " is damaged");
    }
  const SegmentExtent& last = extents[intact - 1];
  target.intact_length = last.start + last.length;
  if (!options.level_given) {
    File view = archive.range(last.start, last.length);
    if (!view.is_open()) fatal_name_error(name);
    const SegmentContents contents = read_segment_contents(view, last);
    if (!contents.ok) refuse(name, "its last segment's header cannot be read");
    options.level_digit = static_cast<char>('0' + contents.level);
  }
  archive.close();
  return target;
}

void append_segments(File& coded, const AppendTarget& target) {
  const std::string& name = target.name;
  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fatal_name_error(name);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || FileIdentity{st.st_dev, st.st_ino} != target.identity ||
      st.st_size != target.length) {
    ::close(fd);
    refuse(name, "the archive changed while the new files were coded");
  }
  int slot = -1;
  {
    CleanupSignalsBlocked blocked;
    slot = register_cut_back(fd, target.intact_length);
  }
  if (slot < 0) {
    ::close(fd);
    fatal_name_error(name);
  }
  // From here on a fatal error cuts the archive back (the slot is kept).
  if (target.length > target.intact_length) {
    if (::ftruncate(fd, target.intact_length) != 0) fatal_name_error(name);
    report_error(printable(name) + ": " + std::to_string(target.length - target.intact_length) +
                 " bytes at its end are no intact segment (an append that did not finish); cut off");
  }
  coded.rewind();
  std::vector<char> block(1 << 20);
  int64_t at = target.intact_length;
  for (;;) {
    const std::size_t n = coded.read(block.data(), block.size());
    if (n == 0) break;
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(fd, block.data() + done, n - done, at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fatal_name_error(name);
      done += static_cast<std::size_t>(w);
      at += w;
    }
  }
  coded.close_unchecked();
  if (::fsync(fd) != 0) fatal_name_error(name);
  release_cut_back(slot);
  if (::close(fd) != 0) fatal_name_error(name);
}

}  // namespace kelzo
