#include "coding/arithmetic_coder.h"

#include "modelling/fatal_error.h"

namespace kelzo {

ArithmeticCoder::ArithmeticCoder(CoderMode mode, File& archive) : mode_(mode), archive_(archive) {}

void ArithmeticCoder::flush() {}

int ArithmeticCoder::code_bit(int) { fatal_error("Levels 1 to 9 are not available in this build"); }

}  // namespace kelzo
