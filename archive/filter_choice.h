// The filter choice: which transform a file is tried with, and the filter
// object for a kind.
//
// Creating, choose_filter_kind runs once when the storage order is decided
// and again just before the file is coded, so that the text engine holds this
// file's analysis while it is coded. Extracting, the kind comes from the
// stored kind byte (filter_kind_of_byte) and only create_filter runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/coder_stream.h"
#include "archive/engine.h"
#include "archive/trailer.h"
#include "filter/filter.h"

namespace kelzo {

// Sets the engine's filter kind for the named file: x86 for a file beginning
// with "MZ", none for an excluded extension or a file that cannot be opened,
// and the text analysis' choice otherwise (which it leaves in the engine's
// text transform). For a piece of a file (length not negative), its bytes
// from offset on are looked at as if they were the whole file.
void choose_filter_kind(const std::string& name, StreamEngine& engine, int64_t offset = 0,
                        int64_t length = -1);

// A new filter of the class for kind (x86; text for binary+text and text;
// identity otherwise), bound to the coded stream and its engine.
std::unique_ptr<Filter> create_filter(FilterKind kind, CodedStream& stream, StreamEngine& engine);

// The filter of the next stored file: its kind byte taken from the coded
// stream (into the engine's filter kind), and the checksum its bytes must
// have set when one is recorded (null: none).
std::unique_ptr<Filter> filter_for_stored_file(CoderStream& coder, const StoredFileRecord* record);
// The same for the stream's coder, whose engine it shares.
inline std::unique_ptr<Filter> create_filter(FilterKind kind, CoderStream& coder) {
  return create_filter(kind, coder, coder.engine);
}

}  // namespace kelzo
