// Fuzz target: the whole extraction of one archive, as "kelzo a.kz" runs it
// in an empty directory: header parsing, store mode and the coder at levels
// 0 to 4, every filter kind, the trailer, the placement of the files.
//
// The input is the archive, taken as archive_input.h says; a run that ends
// with a fatal error returns to the target. Afterwards nothing may exist
// beside the working directory, nothing in it but the archive, the
// dictionary file and files under the stored names (of every segment, a
// file in pieces under its whole name), and a run that ended with success
// must have left every stored file at its stored size.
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
  const std::string archive_path = kelzo::fuzz::working_archive();
  for (const kelzo::fuzz::StoredEntry& e : kelzo::fuzz::stored_entries(archive_path, false))
    allowed.push_back(e.path);
  const std::vector<kelzo::fuzz::StoredEntry> listed = kelzo::fuzz::stored_entries(archive_path, true);
  kelzo::fuzz::check_working_directory(allowed, status == 0 ? &listed : nullptr);
  return 0;
}
