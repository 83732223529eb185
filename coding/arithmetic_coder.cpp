/*
 * Starts and ends a coded stream: decompressing fills the interval from the archive before the
 * first bit, compressing writes the final byte, and level 0 does neither.
 */
#include "coding/arithmetic_coder.h"

namespace kelzo {

ArithmeticCoder::ArithmeticCoder(CoderMode mode, File& archive, int level, uint64_t expected_bytes)
    : level_(level), predictor_(level, expected_bytes), mode_(mode), archive_(archive) {
  if (level_ == 0 || mode_ != CoderMode::decompress) return;
  interval_.start([this] { return read_byte(); });
}

void ArithmeticCoder::flush() {
  if (level_ == 0 || mode_ != CoderMode::compress) return;
  interval_.finish([this](uint8_t b) { archive_.put(b); });
}

}  // namespace kelzo
