#include "archive_runs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "dictionaries.h"
#include "kelzo/kelzo.hpp"
#include "fuzz_support.h"

namespace kelzo::fuzz {

namespace {

namespace fs = std::filesystem;

std::string around_dir;  // holds work_dir and nothing else
std::string work_dir;
std::string start_dir;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

void prepare_archive_runs() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  start_dir = fs::current_path().string();
  around_dir = scratch_directory() + "/archive-runs";
  work_dir = around_dir + "/work";
  fs::create_directories(work_dir);
}

namespace {

// Runs run() in the working directory, holding a, on a fresh copy of the
// archive, and checks that it closed what it opened and wrote nowhere else.
template <typename Run>
int in_working_directory(const std::vector<uint8_t>& archive, Run run) {
  empty_directory(work_dir);
  write_bytes(work_dir + "/a.kz", archive.data(), archive.size());
  if (::chdir(work_dir.c_str()) != 0) std::abort();
  const int descriptors = open_descriptor_count();
  const int status = run();
  if (open_descriptor_count() != descriptors) {
    std::fprintf(stderr, "the run left a file descriptor open:\n");
    print_open_descriptors();
    std::abort();
  }
  // What the run set up went with its engines, when the run ended: an input
  // that ends with more blocks allocated than freed makes libFuzzer run it
  // again and search the heap for leaks.
  if (::chdir(start_dir.c_str()) != 0) std::abort();
  for (const auto& entry : fs::directory_iterator(around_dir))
    if (entry.path().filename() != "work") fail("the run wrote outside its directory", entry.path());
  return status;
}

}  // namespace

int run_on_archive(const std::vector<uint8_t>& archive, const char* option) {
  return in_working_directory(archive, [&] {
    char program[] = "kelzo";
    std::string option_arg = option != nullptr ? option : "";
    char archive_name[] = "a.kz";
    std::vector<char*> argv = {program};
    if (option != nullptr) argv.push_back(option_arg.data());
    argv.push_back(archive_name);
    argv.push_back(nullptr);
    // Text streams may name the built-in list or the small dictionary.
    return run_in_process(static_cast<int>(argv.size()) - 1, argv.data(), dictionary_directory());
  });
}

int read_with_library(const std::vector<uint8_t>& archive, bool test) {
  return in_working_directory(archive, [&] {
    kelzo::Reader reader;
    kelzo::ReadOptions options;
    options.dictionary_dir = dictionary_directory();
    kelzo::Status status = reader.open("a.kz", options);
    if (status.ok()) status = test ? reader.test() : reader.extract();
    return status.ok() ? 0 : 1;
  });
}

std::string working_archive() { return work_dir + "/a.kz"; }

void check_working_directory(const std::vector<std::string>& allowed,
                             const std::vector<StoredEntry>* required) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(work_dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    // By name: fs::relative would follow a symbolic link to its target.
    const std::string path = it->path().lexically_relative(work_dir).string();
    if (path == "a.kz" || path == "temp_ZOLB_dict1.dic") continue;
    if (std::find(allowed.begin(), allowed.end(), path) == allowed.end())
      fail("the run left a file under a name the archive does not hold", path);
  }
  if (required == nullptr) return;
  for (const StoredEntry& e : *required) {
    struct stat st;
    if (::lstat((work_dir + "/" + e.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      fail("the run ended with success but a stored file is missing", e.path);
    if (st.st_size != e.size) fail("the run ended with success but a stored file has another size", e.path);
  }
}

}  // namespace kelzo::fuzz
