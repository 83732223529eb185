// Round trip of real files: every file of the corpus named by the
// environment variable KELZO_CORPUS (a directory made by the corpus build
// script) is archived, extracted into an empty directory and compared.
// Skipped when no corpus is given, as in a fresh clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

std::vector<std::string> corpus_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename() != "SOURCES.tsv")
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void round_trip(int level, bool compare_again) {
  const char* corpus = std::getenv("KELZO_CORPUS");
  if (corpus == nullptr || !fs::is_directory(corpus)) GTEST_SKIP() << "KELZO_CORPUS not set";
  ScratchDir src, dst;
  std::string args = "-" + std::to_string(level) + " corpus.kz";
  for (const std::string& f : corpus_files(corpus)) {
    fs::copy_file(fs::path(corpus) / f, src / f);
    args += " " + shell_quote(f);
  }
  RunResult r = run_kelzo(src.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  fs::copy_file(src / "corpus.kz", dst / "corpus.kz");
  r = run_kelzo(dst.path(), "corpus.kz");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& f : corpus_files(corpus))
    EXPECT_TRUE(read_file(dst / f) == read_file(fs::path(corpus) / f)) << f;
  if (!compare_again) return;
  // Comparing against the extracted files finds every one identical.
  r = run_kelzo(dst.path(), "corpus.kz");
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t identical = 0;
  for (std::size_t p = r.out.find("identical  \n"); p != std::string::npos;
       p = r.out.find("identical  \n", p + 1))
    ++identical;
  EXPECT_EQ(identical, corpus_files(corpus).size()) << r.out;
}

}  // namespace

// Store mode, the fastest level and the default level: the corpus mixes text
// (kind 4), Windows executables (kind 2), excluded extensions and binary data
// in one continuous stream.
// The comparison pass decodes the whole archive once more; at level 4 that
// adds minutes and nothing the extraction has not shown.
TEST(Corpus, RoundTripStoreMode) { round_trip(0, true); }
TEST(Corpus, RoundTripLevel1) { round_trip(1, true); }
TEST(Corpus, RoundTripLevel4) { round_trip(4, false); }
