#include "archive/damage.h"

#include "archive/file_policy.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

void DamageReport::after_file(const std::string& name) {
  if (first_damaged_.empty() && (start_damaged_ || (clean_before_ && coder_.end_reads() > 0)))
    first_damaged_ = message_name(name);
  start_damaged_ = false;
}

bool DamageReport::report(const std::string& archive_name) const {
  if (!coder_.read_past_end()) return false;
  std::string message =
      printable(archive_name) +
      (length_confirmed_
           ? ": archive is damaged (its coded data decodes past its recorded length)"
           : ": archive is truncated");
  if (!first_damaged_.empty())
    message += "; files from " + first_damaged_ + " on are damaged";
  report_error(message);
  return true;
}

}  // namespace kelzo
