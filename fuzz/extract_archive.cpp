// Fuzz target: the whole extraction of one archive, as "kelzo a.kz" runs it
// in an empty directory: header parsing, store mode and the coder at levels
// 0 to 4, every filter kind, the placement of the files it writes.
//
// The input is the archive, taken as archive_input.h says; a run that ends
// with a fatal error returns to the target. After each run
// nothing may exist beside the working directory, and nothing in it but
// the archive, the dictionary file and files under the stored names.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_input.h"
#include "dictionaries.h"
#include "fuzz_support.h"
#include "transforms/word_transform.h"

namespace {

std::string around_dir;  // holds work_dir and nothing else
std::string work_dir;
std::string start_dir;

// Every file the run leaves (anything but a directory) is the archive, the
// dictionary file every run writes, or a file the header names: nothing is
// left under a temporary name or a name the archive does not hold.
void check_only_stored_names_left(const std::vector<std::string>& stored) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(work_dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    const std::string path = fs::relative(it->path(), work_dir, ec).string();
    if (path == "a.kz" || path == "temp_ZOLB_dict1.dic") continue;
    if (std::find(stored.begin(), stored.end(), path) != stored.end()) continue;
    std::fprintf(stderr, "extraction left a file under a name the archive does not hold: %s\n",
                 path.c_str());
    std::abort();
  }
}

void check_nothing_beside_work() {
  for (const auto& entry : std::filesystem::directory_iterator(around_dir)) {
    if (entry.path().filename() != "work") {
      std::fprintf(stderr, "extraction wrote outside its directory: %s\n", entry.path().c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The archiver's console output is of no interest here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  start_dir = std::filesystem::current_path().string();
  around_dir = kelzo::fuzz::scratch_directory() + "/extract";
  work_dir = around_dir + "/work";
  std::filesystem::create_directories(work_dir);
  // Text streams may name the built-in list or the small dictionary.
  kelzo::word_transform.dict_dir = kelzo::fuzz::dictionary_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  if (!kelzo::fuzz::prepare_archive(archive)) return 0;
  kelzo::fuzz::start_fresh_run();
  kelzo::fuzz::write_bytes(work_dir + "/a.kz", archive.data(), archive.size());
  if (::chdir(work_dir.c_str()) != 0) std::abort();
  char program[] = "kelzo";
  char archive_name[] = "a.kz";
  char* argv[] = {program, archive_name, nullptr};
  const int descriptors = kelzo::fuzz::open_descriptor_count();
  kelzo::fuzz::run_in_process(2, argv);
  if (kelzo::fuzz::open_descriptor_count() != descriptors) {
    std::fprintf(stderr, "the run left a file descriptor open:\n");
    kelzo::fuzz::print_open_descriptors();
    std::abort();
  }
  if (::chdir(start_dir.c_str()) != 0) std::abort();
  check_nothing_beside_work();
  check_only_stored_names_left(kelzo::fuzz::stored_paths(archive));
  kelzo::fuzz::empty_directory(work_dir);
  return 0;
}
