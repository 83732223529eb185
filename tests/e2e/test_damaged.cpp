// Damaged archives: truncated or bit-flipped copies of small archives are
// extracted in empty directories. Whatever they decode to, the run must end
// normally (status 0 or 1, never a signal or a sanitizer report), write only
// the stored names inside its directory, and report truncation.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "run_util.h"

using namespace kelzo_test;

namespace {

std::string sample_text() {
  std::string s;
  for (int i = 0; i < 60; ++i)
    s += "line " + std::to_string(i * 37 % 101) + ": the quick brown fox jumps over the lazy dog\n";
  return s;
}

std::string sample_binary() {
  std::string s(3000, '\0');
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char>(i % 7 == 0 ? 0xE8 : (rng() & 0x0F));
  return "MZ" + s;
}

// Makes a small archive of a text file, an executable-like file and a raw file.
std::string make_archive(int level) {
  ScratchDir dir;
  write_file(dir / "notes.txt", sample_text());
  write_file(dir / "prog.exe", sample_binary());
  write_file(dir / "raw.tar", std::string(500, 'r') + sample_text().substr(0, 700));
  RunResult r = run_kelzo(dir.path(), "-" + std::to_string(level) + " a.kz notes.txt prog.exe raw.tar");
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir / "a.kz");
}

void expect_safe_extraction(const std::string& archive, const std::string& what) {
  ScratchDir outer;
  fs::path work = outer / "work";
  fs::create_directories(work);
  write_file(work / "a.kz", archive);
  RunResult r = run_kelzo(work, "a.kz", nullptr, "ulimit -t 60;");
  EXPECT_TRUE(r.status == 0 || r.status == 1) << what << " status " << r.status << "\n" << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
  for (const auto& entry : fs::directory_iterator(outer.path()))
    EXPECT_EQ(entry.path().filename(), "work") << what;
  for (const auto& entry : fs::directory_iterator(work)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "a.kz" || name == "notes.txt" || name == "prog.exe" || name == "raw.tar" ||
                name == "temp_ZOLB_dict1.dic")
        << what << ": " << name;
  }
}

class Damaged : public ::testing::TestWithParam<int> {};

TEST_P(Damaged, TruncatedArchivesAreReportedAndNeverCrash) {
  const std::string archive = make_archive(GetParam());
  const std::size_t data_start = archive.find('\x1A') + 1;
  // Cut well before the end, the decoder runs past the end by more than the
  // three bytes an intact archive costs, and that is reported.
  for (std::size_t cut : {data_start, data_start + 1, data_start + 5, (data_start + archive.size()) / 2}) {
    ScratchDir dir;
    write_file(dir / "a.kz", archive.substr(0, cut));
    RunResult r = run_kelzo(dir.path(), "a.kz");
    EXPECT_EQ(r.status, 1) << "cut at " << cut;
    EXPECT_NE(r.err.find("a.kz: archive is truncated; files from "), std::string::npos)
        << "cut at " << cut << ": " << r.err;
    expect_safe_extraction(archive.substr(0, cut), "cut at " + std::to_string(cut));
  }
  // Cut in the last bytes, the missing bits may decode to a shorter tail that
  // needs no more reads than an intact one: nothing can tell such an archive
  // from an intact one, so only safety is required there.
  for (std::size_t cut : {archive.size() - 4, archive.size() - 1})
    expect_safe_extraction(archive.substr(0, cut), "cut at " + std::to_string(cut));
}

TEST_P(Damaged, FlippedBitsNeverCrash) {
  const std::string archive = make_archive(GetParam());
  const std::size_t data_start = archive.find('\x1A') + 1;
  std::mt19937 rng(GetParam() * 1000 + 1);
  for (int trial = 0; trial < 12; ++trial) {
    std::string copy = archive;
    int flips = 1 + trial % 3;
    for (int f = 0; f < flips; ++f) {
      std::size_t pos = data_start + rng() % (copy.size() - data_start);
      copy[pos] = static_cast<char>(copy[pos] ^ (1 << (rng() % 8)));
    }
    expect_safe_extraction(copy, "trial " + std::to_string(trial));
  }
}

TEST_P(Damaged, IntactArchiveExtractsCleanly) {
  ScratchDir dir;
  write_file(dir / "a.kz", make_archive(GetParam()));
  RunResult r = run_kelzo(dir.path(), "a.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "notes.txt"), sample_text());
  EXPECT_EQ(read_file(dir / "prog.exe"), sample_binary());
}

INSTANTIATE_TEST_SUITE_P(Levels, Damaged, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
