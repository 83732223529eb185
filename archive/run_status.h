// The exit status of a run that reaches its statistics line: the one place
// where the rule is kept.
//
// A run ends with success only when it did all it was asked: every named
// input stored as it was, and, extracting, every stored file extracted or
// found identical with every checksum holding. Each shortfall below is
// noted where it is found (and reported there, on standard error, with the
// name it concerns); the run goes on with the other files, prints its
// statistics, and then ends with failure. The fatal cases that stop a run
// at once are in platform/stop.h.
#pragma once

#include <cstdint>

#include "platform/stop.h"

namespace kelzo {

enum class Shortfall : uint32_t {
  // Creating.
  input_not_stored,   // missing, unreadable, a directory or not a regular file
  name_not_stored,    // a name the header cannot hold, or with a ".." component
  input_changed,      // shorter, longer or modified while it was coded
  // Extracting, comparing and testing.
  file_not_extracted,  // neither extracted nor found identical: a refused name,
                       // something in the way, a difference, or it cannot be created
  file_damaged,        // its checksum does not hold, or its data cannot be restored
  archive_damaged,     // truncated, or longer than recorded
  header_damaged,      // a header line ends the file list early: the later files are not read
  trailer_damaged,     // the checksums could not be read (damaged, cut short or
                       // of an unknown version): nothing was checked
  name_not_found,      // -x names something the archive does not hold
};

class RunStatus {
 public:
  void note(Shortfall s) { shortfalls_ |= 1u << static_cast<uint32_t>(s); }
  bool has(Shortfall s) const { return (shortfalls_ >> static_cast<uint32_t>(s)) & 1u; }
  // Takes in every shortfall other has noted.
  void merge(const RunStatus& other) { shortfalls_ |= other.shortfalls_; }
  ExitStatus exit_status() const { return shortfalls_ == 0 ? ExitStatus::success : ExitStatus::failure; }

 private:
  uint32_t shortfalls_ = 0;
};

}  // namespace kelzo
