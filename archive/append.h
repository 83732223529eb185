// Appending new segments to an existing archive (--append).
//
// check_append_target runs before anything is read or written: the archive
// must be a named regular file whose segments (segments.h) all end in an
// intact trailer, except an unfinished tail after the last intact one (what
// an append killed in the middle leaves), which the append cuts off with a
// notice. It refuses anything else, naming the problem, with the archive
// untouched. Without a level option, the new segments take the level of the
// archive's last segment.
//
// The new files are coded exactly as a new archive's into an anonymous
// temporary beside the archive; append_segments then writes them after the
// archive's intact end. The existing bytes are never changed: from the
// moment the archive is opened for the append until its new end is synced,
// every early end of the run (a fatal error, any ending signal) cuts it back
// to its old length (platform/new_file.h, register_cut_back). A SIGKILL in
// between leaves a tail that is no intact segment; readers walk back past
// it, so the archive still holds what it held, and the next append cuts it
// off. Success is reported only after the data is synced.
#pragma once

#include <cstdint>
#include <string>

#include "archive/command_line.h"
#include "platform/file.h"
#include "platform/new_file.h"

namespace kelzo {

struct AppendTarget {
  std::string name;
  FileIdentity identity;      // the archive, which the run never stores
  int64_t length = 0;         // as it was found
  int64_t intact_length = 0;  // through the last intact segment
};

// Checks options.archive_name for an append and, without a level option,
// sets options.level_digit to its last segment's level. Fatal on refusal.
AppendTarget check_append_target(Options& options);

// Writes coded (the new segments, from its start) at the archive's intact
// end, cutting off an unfinished tail first, syncs it, and closes coded.
// Fatal when the archive changed since it was checked or cannot be
// written; it is then cut back to its old length.
void append_segments(File& coded, const AppendTarget& target);

}  // namespace kelzo
