// Helpers for the dictionary, word-table and analysis tests: a scratch
// directory that a fresh WordTransform engine searches, and dictionary files
// written from their parts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "transforms/word_transform.h"

namespace kelzo::test {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("kelzo-dict-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // With the trailing separator, as dict_dir is written.
  std::string dir() const { return path_.string() + "/"; }
  std::string path(const std::string& name) const { return (path_ / name).string(); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << bytes;
  }

 private:
  std::filesystem::path path_;
};

// Six charsets as upper-case/lower-case line pairs, empty unless given.
using Charsets = std::array<std::string, 12>;

inline std::string dictionary_text(const std::vector<std::string>& words, const Charsets& charsets = {},
                                   const std::string& line_end = "\n", const std::string& count = "80000") {
  std::string text = count + line_end;
  for (const std::string& line : charsets) text += line + line_end;
  for (const std::string& w : words) text += w + line_end;
  return text;
}

// A fresh engine that looks for dictionaries in dir only.
inline std::unique_ptr<WordTransform> engine_for(const ScratchDirectory& dir) {
  auto engine = std::make_unique<WordTransform>();
  engine->dict_dir = dir.dir();
  return engine;
}

// The n-th word of a synthetic list: distinct, lower-case letters only.
// Words that differ in one place share most of their hash, so three probes
// would drop many of them; see random_words for a list that fills the table.
inline std::string synthetic_word(int n) {
  std::string w = "w";
  do {
    w.push_back(static_cast<char>('a' + n % 26));
    n /= 26;
  } while (n > 0);
  return w;
}

// count distinct words of ten random lower-case letters (a fixed seed), whose
// hashes spread so that no three-probe collision drops one.
inline std::vector<std::string> random_words(int count) {
  std::mt19937 rng(12345);
  std::set<std::string> seen;
  std::vector<std::string> words;
  while (static_cast<int>(words.size()) < count) {
    std::string w(10, 'a');
    for (char& c : w) c = static_cast<char>('a' + rng() % 26);
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

}  // namespace kelzo::test
