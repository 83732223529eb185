// CoderStream: the run's arithmetic coder as the coded stream the filters
// read and write.
//
// The filter base knows only the CodedStream interface; this is where the
// coder meets it. A CoderStream is an ArithmeticCoder (one per stream) that
// also answers the filters' three questions, so the driver keeps using the
// coder's own byte interface for the kind byte. It refers to the stream's
// engine (archive/engine.h), whose parts the stream's filters share.
#pragma once

#include "archive/engine.h"
#include "coding/arithmetic_coder.h"
#include "filter/filter.h"

namespace kelzo {

class CoderStream final : public ArithmeticCoder, public CodedStream {
 public:
  CoderStream(CoderMode mode, File& archive, int level, StreamEngine& engine,
              uint64_t expected_bytes = UINT64_MAX)
      : ArithmeticCoder(mode, archive, level, expected_bytes), engine(engine) {}

  void put_byte(int c) override { compress_byte(c); }
  int get_byte() override { return decompress_byte(); }
  // The bound on the work an archive can cause: decoding has read further
  // past the end of the coded stream than an intact archive ever does (the
  // coder's read_past_archive). Every file being decoded stops there and
  // counts as damaged, and so does every later one; this is the one place
  // the rule is stated, for the filters and the driver alike. In an archive
  // with a trailer the driver makes the archive end where the trailer says
  // the coded stream does, so the rule holds there unchanged.
  bool read_past_end() const override { return read_past_archive(); }

  StreamEngine& engine;
};

}  // namespace kelzo
