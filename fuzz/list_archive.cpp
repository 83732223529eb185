// Fuzz target: listing one archive, as "kelzo -l a.kz" runs it: the header
// and the trailer found from the end of the file, no coded data.
//
// The input is the archive, taken as archive_input.h says (without the
// bound on claimed sizes, since nothing is decoded); a run that ends with a
// fatal error returns to the target. Afterwards the directory may hold
// nothing but the archive.
#include <cstdint>
#include <vector>

#include "archive_runs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelzo::fuzz::prepare_archive_runs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  if (!kelzo::fuzz::prepare_archive(archive, INT64_MAX)) return 0;
  kelzo::fuzz::run_on_archive(archive, "-l");
  kelzo::fuzz::check_working_directory({}, nullptr);
  return 0;
}
