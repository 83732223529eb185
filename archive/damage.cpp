#include "archive/damage.h"

#include <cstdio>

#include "archive/file_policy.h"

namespace kelzo {

void DamageReport::after_file(const std::string& name) {
  if (first_damaged_.empty() && (start_damaged_ || (clean_before_ && coder_.end_reads() > 0)))
    first_damaged_ = name.empty() ? std::string("\"\"") : name;
  start_damaged_ = false;
}

bool DamageReport::report(const std::string& archive_name) const {
  if (!coder_.read_past_archive()) return false;
  if (first_damaged_.empty())
    std::fprintf(stderr, "%s: archive is truncated\n", printable_name(archive_name).c_str());
  else
    std::fprintf(stderr, "%s: archive is truncated; files from %s on are damaged\n",
                 printable_name(archive_name).c_str(), printable_name(first_damaged_).c_str());
  return true;
}

}  // namespace kelzo
