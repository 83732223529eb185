// Fuzz target: the text decoder on arbitrary streams, as extraction runs it.
//
// Input: two bytes, most significant first: the top bit chooses where the
// dictionaries are looked for, the other 15 give the file size n stated in
// the header; the rest is the coded stream at level 0, which the text filter
// pulls (its length field first) and decodes, n bytes asked for. The stream
// names its own dictionaries: the built-in list (suffix "1", from its file,
// or with the top bit set from the program itself) or the small one (suffix
// "en"); any other name fails to load.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dictionaries.h"
#include "fuzz_support.h"
#include "transforms/text_filter.h"
#include "transforms/word_transform.h"

namespace {

struct SizedTextFilter : kelzo::TextFilter {
  SizedTextFilter(kelzo::CodedStream& stream, kelzo::FilterState& state, kelzo::WordTransform& engine,
                  int32_t n)
      : TextFilter(stream, state, engine) {
    stated_size = n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  kelzo::fuzz::dictionary_directory();
  kelzo::fuzz::small_dictionary_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int32_t n = (data[0] & 0x7F) << 8 | data[1];
  // A fresh engine for every input, as every run has.
  kelzo::FilterState filters;
  auto text = std::make_unique<kelzo::WordTransform>();
  text->dict_dir = (data[0] & 0x80) != 0 ? kelzo::fuzz::small_dictionary_directory()
                                         : kelzo::fuzz::dictionary_directory();
  kelzo::fuzz::MemoryStream stream(data + 2, size - 2);
  {
    SizedTextFilter filter(stream, filters, *text, n);
    for (int32_t i = 0; i < n; ++i) {
      const int c = filter.decode();
      if (c < -1 || c > 255) std::abort();
    }
  }
  std::fflush(stdout);
  return 0;
}
