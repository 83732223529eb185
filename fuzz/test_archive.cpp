// Fuzz target: testing one archive, as "kelzo -t a.kz" runs it in an empty
// directory: every stored file decoded and checked, nothing written.
//
// The input is the archive, taken as archive_input.h says; a run that ends
// with a fatal error returns to the target. Afterwards the directory may
// hold nothing but the archive and the dictionary file.
#include <cstdint>
#include <vector>

#include "archive_runs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelzo::fuzz::prepare_archive_runs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  if (!kelzo::fuzz::prepare_archive(archive)) return 0;
  kelzo::fuzz::run_on_archive(archive, "-t");
  kelzo::fuzz::check_working_directory({}, nullptr);
  return 0;
}
