// Testing an archive (-t): every stored file decoded and checked against
// its checksum in the trailer, nothing written.
//
// The driver checks the trailer and the layout it records first, as for an
// extraction; then the per-file loop calls test_one for each header line,
// after printing "<size>\t<name>: ". test_one prints the rest of the line:
//   "ok"                 the checksum holds
//   "damaged"            it does not, or the stored data ended early (with
//                        a note on standard error when a dictionary the
//                        text file needs differs from the one it was stored with)
//   "not restorable"     the decoder could not restore it (a dictionary it
//                        needs is missing, or its stream is corrupt)
//   "decoded"            the archive has no checksums to check it with
// and notes a shortfall in the run's status for the failures.
#pragma once

#include <cstdint>

#include "archive/coder_stream.h"
#include "archive/extraction.h"
#include "archive/run_status.h"

namespace kelzo {

void test_one(CoderStream& coder, const std::string& name, int32_t size,
              const StoredFileCheck& check, RunStatus& status);

}  // namespace kelzo
