// Archives cut short: wherever an archive is cut, extracting it never leaves
// a wrong file under a stored name while the run says nothing. A cut that
// the decoding cannot see (the missing bits decode to a tail that needs no
// more reads than an intact one) ends with status 0 only after the notice
// that the files cannot be checked; every other cut ends with status 1, and
// then every file left under its name is the file that was stored.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

const fs::path inputs = fs::path(KELZO_TEST_DATA) / "golden" / "inputs";

// The first bytes of a text, a table and an executable of the golden inputs,
// as a.txt, t.dbf and z.exe (stored as a.txt, z.exe, t.dbf).
std::map<std::string, std::string> fixture(std::size_t bytes) {
  return {{"a.txt", read_file(inputs / "reference.txt").substr(0, bytes)},
          {"t.dbf", read_file(inputs / "rear.dbf").substr(0, bytes)},
          {"z.exe", read_file(inputs / "zlib1.dll").substr(0, bytes)}};
}

std::string make_archive(const std::map<std::string, std::string>& files, int level) {
  ScratchDir dir;
  std::string names;
  for (const auto& [name, bytes] : files) {
    write_file(dir / name, bytes);
    names += " " + name;
  }
  RunResult r = run_kelzo(dir.path(), "-" + std::to_string(level) + " a.kz" + names);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir / "a.kz");
}

struct CutRun {
  int status = -1;
  bool notice = false;               // the files-cannot-be-checked notice was given
  std::vector<std::string> wrong;    // left under a stored name, not as stored
  std::vector<std::string> strange;  // anything else left: a temporary, a stray name
  std::string err;
};

CutRun extract_cut(const std::string& archive, std::size_t cut,
                   const std::map<std::string, std::string>& files) {
  ScratchDir dir;
  write_file(dir / "c.kz", archive.substr(0, cut));
  const RunResult r = run_kelzo(dir.path(), "c.kz");
  CutRun run{r.status, r.err.find(unchecked_notice("c.kz")) != std::string::npos, {}, {}, r.err};
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "c.kz" || name == "temp_ZOLB_dict1.dic") continue;
    const auto stored = files.find(name);
    if (stored == files.end())
      run.strange.push_back(name);
    else if (read_file(entry.path()) != stored->second)
      run.wrong.push_back(name);
  }
  return run;
}

// What every cut must give; returns whether it did.
bool says_what_it_leaves(const CutRun& run, const std::string& what) {
  EXPECT_TRUE(run.status == 0 || run.status == 1) << what << ": status " << run.status << "\n" << run.err;
  EXPECT_TRUE(run.strange.empty()) << what << ": left " << run.strange.front();
  if (run.status == 1) {
    EXPECT_TRUE(run.wrong.empty()) << what << ": status 1, yet left " << run.wrong.front();
  } else if (run.status == 0) {
    EXPECT_TRUE(run.notice || run.wrong.empty())
        << what << ": left " << run.wrong.front() << " with status 0 and no word said";
  }
  return !::testing::Test::HasFailure();
}

// Cuts found by cutting archives of the golden inputs, each of which once
// left a wrong file with status 0 and nothing said, or left a damaged file
// under its name beside the damage report.
TEST(Cuts, KnownCutsOfAGoldenInputArchive) {
  const auto files = fixture(3000);
  const std::string archive = make_archive(files, 1);
  const std::size_t coded_start = archive.find('\x1A') + 1;
  const struct {
    std::size_t cut;
    const char* what;
  } cases[] = {
      {2838, "cut inside the last file's data"},
      {3166, "only the coder's final byte cut"},
      {2274, "the stream runs out while a file that is not the last is decoded"},
  };
  CutRun run;
  for (const auto& c : cases) {
    ASSERT_GT(c.cut, coded_start);
    ASSERT_LT(c.cut, archive.size());
    run = extract_cut(archive, c.cut, files);
    says_what_it_leaves(run, c.what);
  }
  // That last cut is seen once the next file needs what is missing: the file
  // that was being decoded when the data ran out is damaged too.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("z.exe: damaged (its stored data ends early), not extracted\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("c.kz: archive is truncated; files from z.exe on are damaged\n"),
            std::string::npos)
      << run.err;
}

// Another writer's archive (a kelzo archive without its trailer and the three
// 0xFF bytes before it) that stores one name twice, the first copy's data
// within the decoder's last reads: the second copy is compared with the
// first, as any reader of the archive compares it, or replaces it with
// --overwrite.
TEST(Cuts, ANameStoredTwiceWithoutATrailer) {
  const struct {
    const char* what;
    std::string second;  // the second copy's bytes; the first is "x"
    std::string args;
    int status;
    std::string second_line;
    std::string left;  // under the name after the run
  } cases[] = {
      {"the same bytes", "x", "", 0, "1\ta: identical  \n", "x"},
      {"other bytes", "", "", 1, "0\ta: file is longer\n", "x"},
      {"other bytes, with --overwrite", "", "--overwrite ", 0, "0\ta: extracted  \n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir / "a", "x");
    write_file(dir / "b", c.second);
    ASSERT_EQ(run_kelzo(dir.path(), "-4 k.kz a b").status, 0);
    std::string archive = read_file(dir / "k.kz");
    std::size_t trailer = 0;
    for (std::size_t i = archive.size() - 20; i < archive.size() - 16; ++i)
      trailer = trailer << 8 | static_cast<unsigned char>(archive[i]);
    archive.resize(archive.size() - trailer - 3);
    const std::size_t line = archive.find("\tb\r\n");
    ASSERT_NE(line, std::string::npos);
    archive[line + 1] = 'a';
    write_file(dir / "out/c.kz", archive);
    const RunResult r = run_kelzo(dir / "out", c.args + "c.kz");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, unchecked_notice("c.kz"));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1) + 1), "1\ta: extracted  \n" + c.second_line);
    EXPECT_EQ(read_file(dir / "out/a"), c.left);
    EXPECT_EQ(tree(dir / "out"), (std::set<std::string>{"a", "c.kz", "temp_ZOLB_dict1.dic"}));
  }
}

class EveryCut : public ::testing::TestWithParam<int> {};

// Each cut is its own run, a few at a time.
TEST_P(EveryCut, OfASmallArchive) {
  const auto files = fixture(80);
  const std::string archive = make_archive(files, GetParam());
  std::vector<CutRun> runs(archive.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (std::size_t cut; (cut = next++) < runs.size();) runs[cut] = extract_cut(archive, cut, files);
    });
  for (std::thread& worker : workers) worker.join();
  for (std::size_t cut = 0; cut < runs.size(); ++cut)
    if (!says_what_it_leaves(runs[cut], "cut at " + std::to_string(cut) + " of " +
                                            std::to_string(archive.size())))
      break;
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryCut, ::testing::Values(1, 4));

}  // namespace
