#include "archive/append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "archive/file_policy.h"
#include "format/segments.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
  fatal_error(printable(name) + ": " + why + "; nothing appended");
}

// Takes the exclusive lock on fd, waiting (with a notice) while another run
// holds it. Fatal where the file system gives no lock: an append unguarded
// could write at the same end as another.
void lock_archive(int fd, const std::string& name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    report_error(printable(name) + ": another run is appending to it; waiting for it to finish");
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) return;
      if (errno != EINTR) break;
    }
  }
  refuse(name, std::string("it cannot be locked for the append (") + std::strerror(errno) + ")");
}

// What is wrong with segment (the archive's last, not intact), after label.
std::string damage_of(File& archive, const SegmentExtent& segment, const std::string& label) {
  switch (segment.end_state) {
    case TrailerState::unknown_version:
      return label + " ends in a trailer " + find_trailer(archive, segment.start + segment.length).unknown +
             ", which this kelzo does not know";
    case TrailerState::intact:
      return label + " is damaged (its header does not match its trailer)";
    case TrailerState::damaged:
      return label + " is damaged (its trailer does not hold)";
    case TrailerState::absent:
      break;
  }
  return label + " is damaged";
}

}  // namespace

bool LockedArchive::close() {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

AppendTarget check_append_target(Options& options) {
  const std::string& name = options.archive_name;
  AppendTarget target;
  target.name = name;
  struct stat st{};
  if (::lstat(name.c_str(), &st) != 0) fatal_name_error(name);
  const int look = open_to_look_at(name, st);
  if (look < 0) fatal_name_error(name);
  ::close(look);
  if (!S_ISREG(st.st_mode)) refuse(name, "not a regular file, refused as an archive");
  // Locked before the first byte is read: what is read is what the append
  // goes after, and no other append changes it until the new end is synced.
  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fatal_name_error(name);
  target.archive = std::make_shared<LockedArchive>(fd);
  if (::fstat(fd, &st) != 0) fatal_name_error(name);
  if (!S_ISREG(st.st_mode)) refuse(name, "not a regular file, refused as an archive");
  lock_archive(fd, name);
  if (::fstat(fd, &st) != 0) fatal_name_error(name);
  target.identity = {st.st_dev, st.st_ino};
  target.length = st.st_size;
  // A second descriptor on the locked open file, for the stream to own.
  const int read_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (read_fd < 0) fatal_name_error(name);
  File archive = File::adopt_descriptor(read_fd, name, "rb");
  if (!archive.is_open()) fatal_name_error(name);
  const std::vector<SegmentExtent> extents = find_segments(archive, target.length);
  const std::size_t n = extents.size();
  std::size_t intact = n;
  // An unfinished append leaves a tail with no trailer's marker at its end,
  // after an intact segment (or after the intact new segments it had
  // written): that tail is cut off. A tail that ends in a trailer, or what
  // is nearly one, is a segment that was complete and has been damaged since.
  if (n > 1 && !extents.back().intact && extents.back().end_state == TrailerState::absent) --intact;
  for (std::size_t k = 0; k < intact; ++k) {
    const SegmentExtent& segment = extents[k];
    if (segment.intact) continue;
    if (n == 1)
      refuse(name, target.length == 0 ? "empty, not a kelzo archive"
                                      : "not a kelzo archive with an intact trailer");
    const std::string label = "segment " + std::to_string(k + 1) + " of " + std::to_string(n);
    if (k + 1 < n) refuse(name, label + " is damaged");
    // The last segment: its files are not read while it is damaged, but with
    // only its trailer damaged, its bytes alone are an archive that extracts
    // them unchecked.
    std::string what =
        damage_of(archive, segment, label) + "; nothing appended (kelzo -x extracts the other segments' files";
    if (segment.end_state == TrailerState::damaged)
      what += "; this one's bytes, from offset " + std::to_string(segment.start) +
              " on, extract on their own, unchecked";
    fatal_error(printable(name) + ": " + what + ")");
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
  const int fd = target.archive->descriptor();
  // The lock keeps other appends out; a writer that takes none, or a new
  // file under the name, is found here.
  struct stat st{}, now{};
  if (::fstat(fd, &st) != 0 || st.st_size != target.length || ::stat(name.c_str(), &now) != 0 ||
      FileIdentity{now.st_dev, now.st_ino} != target.identity)
    refuse(name, "the archive changed while the new files were coded");
  int slot = -1;
  {
    CleanupSignalsBlocked blocked;
    slot = register_cut_back(fd, target.intact_length);
  }
  if (slot < 0) fatal_name_error(name);
  // From here on a fatal error cuts the archive back: one that ends the
  // process in its exit handler (the slot is kept, and the lock goes only
  // with the process, after the cut); one taken as a value (a library call)
  // here, as it unwinds, before the lock goes.
  struct CutBackOnUnwind {
    int fd;
    int64_t length;
    int slot;
    bool done = false;
    ~CutBackOnUnwind() {
      if (done) return;
      while (::ftruncate(fd, static_cast<off_t>(length)) != 0 && errno == EINTR) {
      }
      release_cut_back(slot);
    }
  } cut_back{fd, target.intact_length, slot};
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
  cut_back.done = true;
  release_cut_back(slot);
  if (!target.archive->close()) fatal_name_error(name);
}

}  // namespace kelzo
