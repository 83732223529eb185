// Fuzz target: the whole extraction of one archive, as "kelzo a.kz" runs it
// in an empty directory: header parsing, store mode and the coder at levels
// 0 to 4, every filter kind, the placement of the files it writes.
//
// The input is the archive. A level digit above 4 is read as 4 (the larger
// levels only size the tables up); inputs the driver rejects before any
// file is decoded (no magic line, no 0x1A) are skipped, since a fatal error
// ends the process, as are inputs whose header claims more than
// max_claimed_bytes in all: a damaged stream decodes to garbage until it
// runs out, and that many bytes of it at level 4 cost seconds per run and
// find nothing new (tests/files/bad holds the archives that claim 2 GB).
// After each run nothing may exist beside the working directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/driver.h"
#include "archive/layout.h"
#include "dictionaries.h"
#include "fuzz_support.h"
#include "transforms/word_transform.h"

namespace {

constexpr int64_t max_claimed_bytes = 1 << 16;

std::string around_dir;  // holds work_dir and nothing else
std::string work_dir;
std::string start_dir;

// Reads lines of the archive as the driver does. Returns false for an input
// the driver would end the run on before decoding, or one that claims too
// much; otherwise lowers a level digit above 4 in place.
bool prepare(std::vector<uint8_t>& archive) {
  std::size_t pos = 0;
  std::size_t last_char = 0;
  auto get = [&]() -> int {
    if (pos >= archive.size()) return EOF;
    const int c = archive[pos++];
    if (c != '\r' && c != '\n' && c != kelzo::header_end) last_char = pos - 1;
    return c;
  };
  std::string line;
  if (!kelzo::read_line_from(get, line) || !kelzo::is_magic_line(line)) return false;
  if (line.back() > '4' && line.back() <= '9') {
    if (archive[last_char] != static_cast<uint8_t>(line.back())) return false;
    archive[last_char] = '4';
  }
  const std::size_t header_pos = pos;
  bool has_end = false;
  for (std::size_t i = header_pos; i < archive.size() && !has_end; ++i)
    has_end = archive[i] == kelzo::header_end;
  if (!has_end) return false;
  int64_t claimed = 0;
  while (kelzo::read_line_from(get, line)) {
    const kelzo::HeaderEntry entry = kelzo::parse_header_line(line);
    if (entry.size > 0) claimed += entry.size;
    if (claimed > max_claimed_bytes) return false;
  }
  return true;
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
  if (!prepare(archive)) return 0;
  kelzo::fuzz::start_fresh_run();
  kelzo::fuzz::write_bytes(work_dir + "/a.kz", archive.data(), archive.size());
  if (::chdir(work_dir.c_str()) != 0) std::abort();
  char program[] = "kelzo";
  char archive_name[] = "a.kz";
  char* argv[] = {program, archive_name, nullptr};
  kelzo::run_archiver(2, argv);
  std::fflush(stdout);
  if (::chdir(start_dir.c_str()) != 0) std::abort();
  check_nothing_beside_work();
  kelzo::fuzz::empty_directory(work_dir);
  return 0;
}
