/*
 * Rewrites a trailer's times and owners in place; times only ever move back, so a second pass
 * changes nothing.
 */
#include "archive/reproducible.h"

namespace kelzo {

OwnerRecord reproducible_owner() { return {0, 0, "", ""}; }

void clamp_to_source_date(int64_t& seconds, uint32_t& nanoseconds, std::optional<int64_t> source_date) {
  if (!source_date) return;
  // Within the source date's own second, leftover nanoseconds count as later: with date 100, 100 s
  // 5 ns becomes 100 s 0 ns.
  if (seconds < *source_date || (seconds == *source_date && nanoseconds == 0)) return;
  seconds = *source_date;
  nanoseconds = 0;
}

void make_reproducible(Trailer& trailer, std::optional<int64_t> source_date) {
  for (StoredFileRecord& f : trailer.files) clamp_to_source_date(f.mtime_seconds, f.mtime_nanoseconds, source_date);
  for (TreeEntry& e : trailer.tree) clamp_to_source_date(e.mtime_seconds, e.mtime_nanoseconds, source_date);
  // Owners are replaced even without a source date; their count and order stay.
  for (OwnerRecord& o : trailer.owners) o = reproducible_owner();
}

}  // namespace kelzo
