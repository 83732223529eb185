// Fuzz target: the whole extraction of one archive, as "kelzo a.kz" runs it
// in an empty directory: header parsing, store mode and the coder at levels
// 0 to 4, every filter kind, the trailer, the placement of the files.
//
// The input is the archive, taken as archive_input.h says; a run that ends
// with a fatal error returns to the target. Afterwards nothing may exist
// beside the working directory, nothing in it but the archive, the
// dictionary file and files under the stored names, and a run that ended
// with success must have left every stored file at its stored size.
#include <cstdint>
#include <string>
#include <vector>

#include "archive_runs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelzo::fuzz::prepare_archive_runs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  if (!kelzo::fuzz::prepare_archive(archive)) return 0;
  const int status = kelzo::fuzz::run_on_archive(archive, nullptr);
  std::vector<std::string> allowed;
  for (const kelzo::fuzz::StoredEntry& e : kelzo::fuzz::header_entries(archive, false))
    allowed.push_back(e.path);
  const std::vector<kelzo::fuzz::StoredEntry> listed = kelzo::fuzz::header_entries(archive, true);
  kelzo::fuzz::check_working_directory(allowed, status == 0 ? &listed : nullptr);
  return 0;
}
