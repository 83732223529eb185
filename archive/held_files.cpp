/*
 * Finished files wait in one list until the end of the stream can be judged, and are then
 * committed or discarded together, after which the list is emptied so that none is settled twice.
 */
#include "archive/held_files.h"

#include <utility>

#include "archive/file_policy.h"
#include "platform/stop.h"

namespace kelzo {

bool HeldFiles::hold(PendingFile& pending, const std::string& name, int32_t size,
                     const FileAttributes& attributes) {
  if (held_.size() >= held_file_limit) return false;
  held_.push_back({std::move(pending), name, size, attributes});
  return true;
}

int64_t HeldFiles::discard_all(RunStatus& status) {
  int64_t bytes = 0;
  for (Held& h : held_) {
    h.pending.discard();
    report_error(message_name(h.name) + ": damaged (its stored data ends early), not extracted");
    status.note(Shortfall::file_not_extracted);
    bytes += h.size;
  }
  held_.clear();
  return bytes;
}

int64_t HeldFiles::after_file(const CoderStream& coder, RunStatus& status) {
  return coder.read_past_end() ? discard_all(status) : 0;
}

int64_t HeldFiles::release(bool list_complete, RunStatus& status) {
  if (!list_complete) return discard_all(status);
  for (Held& h : held_) {
    // A failed commit is reported and noted, but the loop goes on, so the remaining files still
    // get their turn.
    if (h.pending.commit(h.attributes)) continue;
    report_name_error(h.name);
    status.note(Shortfall::file_not_extracted);
  }
  held_.clear();
  return 0;
}

}  // namespace kelzo
