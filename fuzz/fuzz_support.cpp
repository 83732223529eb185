#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "modelling/coding_state.h"
#include "modelling/numeric.h"
#include "models/model_set.h"
#include "transforms/word_transform.h"

namespace kelzo::fuzz {

namespace fs = std::filesystem;

void start_fresh_run() {
  init_modelling_tables();
  ModelSet::release();
  history.bytes.release();
  history.mask = 0;
  coding_state = CodingState{};
  random32.seed();
  current_filter_kind = FilterKind::none;
  word_transform.corrupted = false;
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
    std::string pattern = (fs::temp_directory_path() / "kelzo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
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
