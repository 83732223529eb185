// Storing one file: coding it into the stream and recording what the
// trailer keeps of it.
//
// Called by the per-file loop with the archive at the end of the coded data.
// The file is read under the name it was given (source), which may differ
// from its stored name. Exactly size bytes are coded, the size its header
// line states; a file that has become shorter is coded with 0xFF for each
// missing byte and one that has grown loses its tail, as the layout fixes.
// Either, and a file modified while it was read, is reported as tar does
// ("NAME: file changed as we read it") and noted as Shortfall::input_changed.
// A file that can no longer be opened as a regular file is fatal.
#pragma once

#include <cstdint>
#include <string>

#include "archive/coder_stream.h"
#include "archive/run_status.h"
#include "format/trailer.h"
#include "platform/file.h"

namespace kelzo {

// What a header line is read from: a file given by name, whole, or one
// piece of it (its bytes from offset on, as many as the header line says).
struct SourceFile {
  std::string name;
  int64_t offset = 0;
  int64_t whole_size = -1;  // a piece's whole file's size; -1 for a whole file
  bool is_piece() const { return whole_size >= 0; }
};

// Codes the file and prints the archive bytes it added (" -> N   ");
// appends its record, and the dictionaries a text stream used, to trailer.
// A piece is read, analysed and checksummed as if its bytes were a file.
void store_file(File& archive, CoderStream& coder, const SourceFile& source, int32_t size,
                Trailer& trailer, RunStatus& status);

// The checksum of the dictionary the text engine reads for path (a file, or
// the built-in list standing in for dictionary 1); false when there is none.
bool dictionary_checksum(const std::string& path, uint64_t& value);

}  // namespace kelzo
