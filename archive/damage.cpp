/*
 * Delays the naming of extracted files until the archive's state is known, and gathers what the
 * closing message says. Files taken by hold wait in held_; after_file empties it once a cut is
 * found, and finish settles what is left. The verdict joins cut_, which is never reset, with the
 * coder's own state, so message is final only after finish.
 */
#include "archive/damage.h"

#include <utility>

#include "archive/file_policy.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

const char* const cut_short_text = ": damaged (its stored data ends early), not extracted";

}  // namespace

void DamageReport::file_failed() {
  if (coder_.end_reads() > 0) cut_ = true;
}

bool DamageReport::hold(PendingFile& pending, const std::string& name, int32_t size,
                        const FileAttributes& attributes, bool* damaged) {
  *damaged = false;
  if (size <= 0 || coder_.end_reads() == 0) return false;
  if (found_cut() || held_.size() >= held_file_limit) {
    pending.discard();
    *damaged = true;
    // Nothing is printed here: the caller reports the file when *damaged is set, and the next
    // after_file returns these bytes.
    removed_at_once_ += size;
    return true;
  }
  // The pending file is moved from here, so the caller must not commit it after a true result.
  held_.push_back({std::move(pending), name, size, attributes});
  return true;
}

std::vector<DamageReport::Held>::iterator DamageReport::held_at(const PendingFile& later) {
  auto it = held_.begin();
  while (it != held_.end() && !it->pending.same_target(later)) ++it;
  return it;
}

File DamageReport::read_held(const PendingFile& later) {
  const auto it = held_at(later);
  return it == held_.end() ? File() : it->pending.read_back();
}

void DamageReport::give_way(const PendingFile& later) {
  const auto it = held_at(later);
  if (it == held_.end()) return;
  it->pending.discard();
  held_.erase(it);
}

int64_t DamageReport::discard_held(RunStatus& status) {
  int64_t bytes = 0;
  for (Held& h : held_) {
    h.pending.discard();
    report_error(message_name(h.name) + cut_short_text);
    status.note(Shortfall::file_not_extracted);
    bytes += h.size;
  }
  held_.clear();
  return bytes;
}

int64_t DamageReport::after_file(const std::string& name, RunStatus& status) {
  // With end_reads() at 0 before a file and 2 after it, that file is named; the next one starts at
  // 2, so clean_before_ is false.
  if (first_damaged_.empty() && (start_damaged_ || (clean_before_ && coder_.end_reads() > 0)))
    first_damaged_ = message_name(name);
  start_damaged_ = false;
  const int64_t removed = std::exchange(removed_at_once_, 0);
  return removed + (found_cut() ? discard_held(status) : 0);
}

int64_t DamageReport::finish(bool list_complete, RunStatus& status) {
  // Comes before the test below, since a stream that ended too early need not show as read past
  // the end; cut_ also carries this to message.
  if (!coder_.ended_as_intact()) cut_ = true;
  if (found_cut() || !list_complete) return discard_held(status);
  for (Held& h : held_) {
    if (h.pending.commit(h.attributes)) continue;
    report_name_error(h.name);
    status.note(Shortfall::file_not_extracted);
  }
  held_.clear();
  return 0;
}

std::string DamageReport::message(const std::string& archive_name) const {
  if (!found_cut()) return "";
  std::string text =
      printable(archive_name) +
      (length_confirmed_
           ? ": archive is damaged (its coded data does not decode to its recorded length)"
           : ": archive is truncated");
  if (!first_damaged_.empty()) text += "; files from " + first_damaged_ + " on are damaged";
  return text;
}

}  // namespace kelzo
