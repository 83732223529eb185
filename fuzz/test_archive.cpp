// Fuzz target: testing one archive, as the library's Reader::test runs it
// in an empty directory (what "kelzo -t a.kz" runs too): every stored file
// decoded and checked, nothing written.
//
// The input is the archive, taken as archive_input.h says; a run that ends
// with a fatal error returns as a status. Afterwards the directory may hold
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
  if (!kelzo::fuzz::prepare_archive(archive)) return 0;
  kelzo::fuzz::read_with_library(archive, true);
  kelzo::fuzz::check_working_directory({}, nullptr);
  return 0;
}
