// Every single-bit change of a small archive's header and coded stream, at
// levels 1 and 4: the run either extracts the files exactly, or ends with
// status 1 and leaves no damaged file under a stored name; it never calls
// the archive truncated, for its trailer has confirmed its length. (The
// trailer's own bits are covered by its unit test.) The runs are
// independent processes, spread over the machine's cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

const std::string text = "the cat sat on the mat\n";
const std::string data = std::string("\x01\x02\x03", 3) + "records";

std::size_t trailer_length(const std::string& archive) {
  std::size_t n = 0;
  for (std::size_t i = archive.size() - 20; i < archive.size() - 16; ++i)
    n = n << 8 | static_cast<unsigned char>(archive[i]);
  return n;
}

class BitFlips : public ::testing::TestWithParam<int> {};

TEST_P(BitFlips, ExtractExactlyOrFailLeavingNothingDamaged) {
  const int level = GetParam();
  ScratchDir src;
  write_file(src / "t.txt", text);
  write_file(src / "d.dbf", data);
  ASSERT_EQ(run_kelzo(src.path(), "-" + std::to_string(level) + " a.kz t.txt d.dbf").status, 0);
  const std::string archive = read_file(src / "a.kz");
  // The header, the coded stream and its three 0xFF bytes.
  const std::size_t flipped_bytes = archive.size() - trailer_length(archive);

  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::vector<std::string> faults;
  int detected = 0, exact = 0;
  auto worker = [&] {
    for (std::size_t bit; (bit = next++) < flipped_bytes * 8;) {
      ScratchDir dir;
      std::string bytes = archive;
      bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
      write_file(dir / "a.kz", bytes);
      const RunResult r = run_kelzo(dir.path(), "a.kz", nullptr, "ulimit -t 20;");
      const bool t_ok = read_file(dir / "t.txt") == text, d_ok = read_file(dir / "d.dbf") == data;
      const bool t_gone = !fs::exists(dir / "t.txt"), d_gone = !fs::exists(dir / "d.dbf");
      std::string fault;
      if (r.status == 0 && !(t_ok && d_ok))
        fault = "status 0 with wrong files";
      else if (r.status == 1 && !((t_ok || t_gone) && (d_ok || d_gone)))
        fault = "a damaged file left under its name";
      else if (r.status != 0 && r.status != 1)
        fault = "status " + std::to_string(r.status);
      else if (r.err.find("archive is truncated") != std::string::npos)
        fault = "called truncated, though its trailer confirmed its length";
      std::lock_guard<std::mutex> guard(lock);
      if (!fault.empty()) faults.push_back("bit " + std::to_string(bit) + ": " + fault + "\n" + r.err);
      if (r.status == 1) ++detected;
      if (r.status == 0) ++exact;
    }
  };
  std::vector<std::thread> threads(std::max(2u, std::thread::hardware_concurrency()));
  for (std::thread& t : threads) t = std::thread(worker);
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
  std::printf("level %d: %zu flips, %d reported with status 1, %d extracted exactly\n", level,
              flipped_bytes * 8, detected, exact);
}

INSTANTIATE_TEST_SUITE_P(Levels, BitFlips, ::testing::Values(1, 4),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

}  // namespace
