// ArithmeticCoder: the single object through which every byte of the
// archive's coded stream passes, in both directions.
//
// One instance per run, constructed after the archive header. At level 0 the
// byte interface copies bytes to and from the archive unchanged and no model
// runs; at levels 1..9 each byte is coded as eight bits, most significant
// first, through code_bit and the predictor. `level` is read on every call.
// compress_byte is only called in compress mode, decompress_byte only in
// decompress mode.
#pragma once

#include <cstdint>

#include "coding/bit_predictor.h"
#include "modelling/coding_state.h"
#include "platform/file.h"

namespace kelzo {

enum class CoderMode { compress = 0, decompress = 1 };

class ArithmeticCoder {
 public:
  // In decompress mode at levels 1..9 reads the first 4 bytes of the stream.
  ArithmeticCoder(CoderMode mode, File& archive);

  void compress_byte(int c) {
    if (level == 0) {
      archive_.put(c & 255);
      return;
    }
    for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
  }

  int decompress_byte() {
    if (level == 0) {
      int c = archive_.get();
      if (c < 0) ++end_reads_;
      return c;
    }
    int c = 0;
    for (int i = 0; i < 8; ++i) c = (c << 1) | code_bit(0);
    return c;
  }

  // Writes the final byte in compress mode at levels 1..9; nothing otherwise.
  void flush();

  // Codes bit (compress) or returns the decoded bit (decompress), stores it
  // in last_bit and updates the predictor.
  int code_bit(int bit);

  // Number of reads that found the end of the archive while decoding.
  int64_t end_reads() const { return end_reads_; }

  CoderMode mode() const { return mode_; }

 private:
  BitPredictor predictor_;
  CoderMode mode_;
  File& archive_;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFF;
  uint32_t code_value_ = 0;
  int64_t end_reads_ = 0;
};

}  // namespace kelzo
