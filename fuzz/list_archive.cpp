// Fuzz target: listing one archive, as "kelzo -l a.kz" runs it: the header
// and the trailer found from the end of the file, no coded data.
//
// The input is the archive, taken as archive_input.h says (without the
// bound on claimed sizes, since nothing is decoded); a run that ends with a
// fatal error returns to the target.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_input.h"
#include "fuzz_support.h"

namespace {

std::string work_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  work_dir = kelzo::fuzz::scratch_directory() + "/list";
  std::filesystem::create_directories(work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  if (!kelzo::fuzz::prepare_archive(archive, INT64_MAX)) return 0;
  const std::string path = work_dir + "/a.kz";
  kelzo::fuzz::write_bytes(path, archive.data(), archive.size());
  char program[] = "kelzo";
  char option[] = "-l";
  std::string name = path;
  char* argv[] = {program, option, name.data(), nullptr};
  const int descriptors = kelzo::fuzz::open_descriptor_count();
  kelzo::fuzz::run_in_process(3, argv);
  if (kelzo::fuzz::open_descriptor_count() != descriptors) {
    std::fprintf(stderr, "the run left a file descriptor open:\n");
    kelzo::fuzz::print_open_descriptors();
    std::abort();
  }
  return 0;
}
