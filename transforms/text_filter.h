// TextFilter: the filter of kinds 3 and 4, the word-replacing text transform.
//
// A thin shell around the stream's WordTransform engine: encode() runs the
// text encoder from the input into temp_file, with the text analysis of the
// file the filter was made with, decode() returns the text
// decoder's next byte. The engine takes every body byte of the transformed
// stream through this filter's pull_byte(), so constructing a TextFilter
// makes it the engine's current filter; at most one exists at a time for an
// engine.
//
// Construction and destruction both reset the decoder to "not started" and
// close decode_file. Compressing, encode() fills temp_file and the
// verification decode reads it back. Extracting, the first decode() pulls
// the whole stream from the coded stream into decode_file: first the length L
// (4 bytes, most significant first, counting itself), then L - 4 more bytes
// (the count taken as unsigned). The file then becomes temp_file, so
// pull_byte() reads it and the coded stream is already past this file, which
// keeps the files after it in step whatever the decoder makes of the stream.
//
// Damaged archives: pulling stops as soon as the coded stream has run past the
// archive's end, and a stored L that no verified stream can have (below 10,
// 2^31 or more, or beyond 4n + 1,024 for the n bytes the transfer operation
// was asked for) pulls nothing more; the decoder then works on what it got.
//
// A stream the decoder cannot start on (a dictionary it names cannot be
// loaded, or a header cut short or naming no charset), or one in which it
// finds a corrupt word code, sets `unrestorable`: decode() then returns -1
// and the driver must not keep the output.
#pragma once

#include <cstdint>

#include "filter/filter.h"
#include "platform/file.h"
#include "transforms/word_transform.h"

namespace kelzo {

class TextFilter : public Filter {
 public:
  // analysis: what encode() codes with; extracting needs none.
  TextFilter(CodedStream& stream, FilterState& state, WordTransform& engine,
             const TextAnalysis& analysis = {});
  ~TextFilter() override;

  void encode(File& input, int32_t n) override;
  int decode() override;

  // The decoder reads the stream's header and trailer directly from the
  // file; their bytes count as pulled, so that a complete decode has pulled
  // exactly L bytes.
  void add_pulled_count(uint32_t n) {
    pulled_count = static_cast<int32_t>(static_cast<uint32_t>(pulled_count) + n);
  }

  WordTransform& engine;
  const TextAnalysis analysis;
  // Extracting: the stream pulled from the coded stream, until it becomes temp_file.
  File decode_file;
  bool first_decode = true;
  // Compressing: the encoded stream is longer than extraction accepts.
  bool stream_too_long = false;

 private:
  void reset();
  // Extracting: copies the stream from the coded stream into decode_file, which
  // then becomes temp_file.
  void pull_stream();
  void finish_pull();
};

}  // namespace kelzo
