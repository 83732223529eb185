/*
 * Runs the archiver in process by turning its end-of-run callback into an exception, and gives the
 * targets descriptor counts, a scratch directory and whole-file reads and writes. The scratch path
 * is one shared string, empty until the first request and read again by the exit handler that
 * deletes the folder.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/driver.h"
#include "platform/stop.h"

namespace kelzo::fuzz {

namespace fs = std::filesystem;

namespace {

struct RunEnded {
  ExitStatus status;
};

// Throwing unwinds the frames of the run, so their locals are destroyed before run_in_process
// returns the status.
[[noreturn]] void throw_run_end(ExitStatus status) { throw RunEnded{status}; }

}  // namespace

int run_in_process(int argc, char** argv, const std::string& dictionary_dir) {
  set_run_end_handler(throw_run_end);
  ExitStatus status;
  try {
    status = run_archiver(argc, argv, dictionary_dir);
  } catch (const RunEnded& end) {
    status = end.status;
  }
  std::fflush(stdout);
  return static_cast<int>(status);
}

// The listing opens a descriptor of its own and counts it too: with only 0, 1 and 2 open the
// result is 4. Compare two counts rather than reading one as exact.
int open_descriptor_count() {
  int count = 0;
  std::error_code ignored;
  for (auto it = fs::directory_iterator("/proc/self/fd", ignored); it != fs::directory_iterator();
       it.increment(ignored))
    ++count;
  return count;
}

void print_open_descriptors() {
  std::error_code ignored;
  for (auto it = fs::directory_iterator("/proc/self/fd", ignored); it != fs::directory_iterator();
       it.increment(ignored)) {
    std::fprintf(stderr, "  fd %s -> %s\n", it->path().filename().c_str(),
                 fs::read_symlink(it->path(), ignored).c_str());
  }
}

namespace {

std::string& scratch_path() {
  static std::string path;
  return path;
}

void remove_scratch() {
  std::error_code ignored;
  if (!scratch_path().empty()) fs::remove_all(scratch_path(), ignored);
}

}  // namespace

const std::string& scratch_directory() {
  std::string& path = scratch_path();
  if (path.empty()) {
    // mkdtemp writes the final name over the X's, so this must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "kelzo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
    // Registered after the path string was constructed, so at exit it runs before that string is
    // destroyed.
    std::atexit(remove_scratch);
  }
  return path;
}

void empty_directory(const std::string& dir) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) fs::remove_all(entry.path(), ignored);
}

void write_bytes(const std::string& path, const uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelzo::fuzz
