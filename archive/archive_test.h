// Testing an archive (-t): every stored file decoded and checked against
// its checksum in the trailer, nothing written.
//
// Call order: check_trailer_for_test once, before the coded stream is read
// (it reports what is wrong with the trailer or the layout it records); then
// the per-file loop calls test_one for each header line, after printing
// "<size>\t<name>: ". test_one prints the rest of the line:
//   "ok"                 the checksum holds
//   "damaged"            it does not
//   "not restorable"     the text decoder met a word code its dictionary lacks
//   "decoded"            the archive has no checksums to check it with
// and notes a shortfall in the run's status for the two failures.
#pragma once

#include <cstdint>
#include <string>

#include "archive/coder_stream.h"
#include "archive/run_status.h"
#include "archive/trailer.h"
#include "platform/file.h"

namespace kelzo {

// Looks at found (the trailer of archive, named archive_name): a damaged
// trailer, or a header or coded length that differs from what it records,
// is reported and noted in status. A damaged header ends the run at once
// (failure), as extraction does. Returns the trailer whose records the files
// are checked against, or null when there is none to trust.
const Trailer* check_trailer_for_test(File& archive, const std::string& archive_name,
                                      const FoundTrailer& found, RunStatus& status);

// Decodes one file of size bytes (its kind byte first) and checks it against
// record (null: nothing to check against).
void test_one(CoderStream& coder, int32_t size, const StoredFileRecord* record, RunStatus& status);

}  // namespace kelzo
