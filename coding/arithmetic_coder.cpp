#include "coding/arithmetic_coder.h"

namespace kelzo {

ArithmeticCoder::ArithmeticCoder(CoderMode mode, File& archive, int level, uint64_t expected_bytes)
    : level_(level), predictor_(level, expected_bytes), mode_(mode), archive_(archive) {
  if (level_ == 0 || mode_ != CoderMode::decompress) return;
  for (int i = 0; i < 4; ++i) code_value_ = (code_value_ << 8) + read_byte();
}

void ArithmeticCoder::flush() {
  if (level_ == 0 || mode_ != CoderMode::compress) return;
  archive_.put(static_cast<int>(low_ >> 24));
}

}  // namespace kelzo
