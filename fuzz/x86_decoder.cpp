// Fuzz target: the x86 decoder on arbitrary streams, as extraction runs it.
//
// Input: three bytes, most significant first, give the file size n stated in
// the header (below 2^18, so that a run stays short but crosses the 64 KiB
// blocks of the conversion); the rest is the coded stream at level 0 (the
// stream's length fields, then the converted file), from which n bytes are
// decoded.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "transforms/x86_filter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int32_t n = (data[0] << 16 | data[1] << 8 | data[2]) & 0x3FFFF;
  kelzo::fuzz::MemoryStream stream(data + 3, size - 3);
  kelzo::FilterState filters;
  kelzo::X86Filter filter(stream, filters);
  for (int32_t i = 0; i < n; ++i) {
    const int c = filter.decode();
    if (c < -1 || c > 255) std::abort();
  }
  return 0;
}
