// Damage reporting: an archive cut short is found while its files decode,
// and said once, at the end of the run.
//
// Call order while extracting: construct after the coder (whose first reads
// may already find the end), before_file and after_file around each file,
// then message once the files are done; the run says it after the
// statistics line. Nothing is said for an intact archive.
#pragma once

#include <string>

#include "archive/coder_stream.h"

namespace kelzo {

class DamageReport {
 public:
  explicit DamageReport(const CoderStream& coder) : coder_(coder), start_damaged_(coder.end_reads() > 0) {}

  void before_file() { clean_before_ = coder_.end_reads() == 0; }
  void after_file(const std::string& name);

  // When the coder has read past the archive's end: "<archive>: archive is
  // truncated" (with "; files from <name> on are damaged" when a file was
  // being decoded as the end was met). Empty for an intact archive.
  std::string message(const std::string& archive_name) const;

 private:
  const CoderStream& coder_;
  // Damage starts in the file being decoded when a read first finds the end
  // of the archive, or in the first file when the coder's start-up did.
  bool start_damaged_;
  bool clean_before_ = true;
  std::string first_damaged_;
};

}  // namespace kelzo
