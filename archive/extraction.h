// Extracting one stored file: deciding where its bytes go.
//
// Called by the per-file loop with the coded stream at the file's kind byte.
// The kind byte is always decoded and the file's data always consumed (by
// comparing, extracting or skipping), so the stream stays in step for the
// files after it whatever happens to this one:
//   - a name that leads outside the working directory: refused, skipped;
//   - a file of that name exists: compared byte by byte, never overwritten;
//   - otherwise: created (with the directories it needs) and extracted; one
//     that cannot be created is skipped;
//   - data the decoder cannot restore: the output is removed again.
#pragma once

#include <cstdint>
#include <string>

#include "archive/coder_stream.h"

namespace kelzo {

enum class ExtractionOutcome {
  done,      // compared, extracted, or skipped because it could not be created
  refused,   // not extracted: an unsafe name, or data that cannot be restored
};

ExtractionOutcome extract_one(CoderStream& coder, const std::string& name, int32_t size);

}  // namespace kelzo
