// Appending new segments to an existing archive (--append).
//
// check_append_target runs before anything is read or written. It opens the
// archive for reading and writing and takes an exclusive lock on it
// (flock), which the run holds until the new end is synced: a second append
// to the same archive waits for it (saying so), then reads what the first
// left and appends after it, so two appends never write at the same end.
// The archive must be a named regular file whose segments (segments.h) all
// end in an intact trailer, except an unfinished tail after the last intact
// one: bytes with no trailer's marker at their end, what an append killed in
// the middle leaves, which the append cuts off with a notice. A last segment
// that ends in a trailer (or nearly one) that does not hold, or whose header
// is not the one its trailer records, is damage, not an unfinished append:
// it is refused like every other problem, naming it, with the archive
// untouched. Without a level option, the new segments take the level of the
// archive's last segment.
//
// The new files are coded exactly as a new archive's into an anonymous
// temporary beside the archive; append_segments then writes them after the
// archive's intact end. The existing bytes are never changed: from the
// moment the archive is opened for the append until its new end is synced,
// every early end of the run (a fatal error, any ending signal) cuts it back
// to its old length (platform/new_file.h, register_cut_back), before the
// lock goes with the process. A SIGKILL in between leaves a tail that is no
// intact segment; readers walk back past it, so the archive still holds what
// it held, and the next append cuts it off. Success is reported only after
// the data is synced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/options.h"
#include "platform/file.h"
#include "platform/new_file.h"

namespace kelzo {

// The archive's descriptor (read and write, closed on exec) with the lock on
// it; closing it, or the end of the process, lets the lock go.
class LockedArchive {
 public:
  explicit LockedArchive(int fd) : fd_(fd) {}
  ~LockedArchive() { close(); }
  LockedArchive(const LockedArchive&) = delete;
  LockedArchive& operator=(const LockedArchive&) = delete;
  int descriptor() const { return fd_; }
  // Closes the descriptor; false with errno set when the close failed.
  bool close();

 private:
  int fd_ = -1;
};

struct AppendTarget {
  std::string name;
  FileIdentity identity;      // the archive, which the run never stores
  int64_t length = 0;         // as it was found, under the lock
  int64_t intact_length = 0;  // through the last intact segment
  // Held from the check until append_segments has synced the new end; the
  // copies a run makes of its target share it.
  std::shared_ptr<LockedArchive> archive;
};

// Checks options.archive_name for an append and, without a level option,
// sets options.level_digit to its last segment's level. Fatal on refusal.
AppendTarget check_append_target(Options& options);

// Writes coded (the new segments, from its start) at the archive's intact
// end, cutting off an unfinished tail first, syncs it, closes coded and
// lets the lock go. Fatal when the archive changed since it was checked (a
// writer that takes no lock, or its name now leads elsewhere) or cannot be
// written; it is then cut back to its old length.
void append_segments(File& coded, const AppendTarget& target);

}  // namespace kelzo
