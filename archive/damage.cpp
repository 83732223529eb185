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

std::string DamageReport::message(const std::string& archive_name) const {
  if (!coder_.read_past_end()) return "";
  std::string text = printable(archive_name) + ": archive is truncated";
  if (!first_damaged_.empty()) text += "; files from " + first_damaged_ + " on are damaged";
  return text;
}

}  // namespace kelzo
