// What -l finds without decoding, on the built executable: for an archive of
// one segment and for each segment of an archive of several, damage to a
// header, the padding or a trailer fails -l where it fails -t, said in the
// words -t uses; so does a trailer of a version, or with sections, that this
// kelzo does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/checksum.h"
#include "run_util.h"

using namespace kelzo_test;

namespace {

constexpr std::size_t closing_size = 20;  // length, checksum, marker
const std::string marker = "KZTRAILR";

uint64_t number_at(const std::string& bytes, std::size_t at, int size) {
  uint64_t n = 0;
  for (int i = 0; i < size; ++i) n = n << 8 | static_cast<unsigned char>(bytes[at + i]);
  return n;
}

void put_number(std::string& out, uint64_t n, int size) {
  for (int i = size - 1; i >= 0; --i) out += static_cast<char>(n >> (8 * i));
}

struct Region {
  std::size_t begin, end;
  std::string what;
};

// Per segment (each ends in a trailer's marker): its header through the
// 0x1A, its three 0xFF bytes of padding, and its trailer.
std::vector<Region> checked_regions(const std::string& archive) {
  std::vector<Region> regions;
  std::size_t start = 0;
  for (std::size_t at = archive.find(marker); at != std::string::npos; at = archive.find(marker, at + 1)) {
    const std::size_t end = at + marker.size();
    const std::size_t trailer = end - number_at(archive, end - closing_size, 4);
    const std::string k = "segment " + std::to_string(regions.size() / 3 + 1) + " ";
    regions.push_back({start, archive.find('\x1A', start) + 1, k + "header"});
    regions.push_back({trailer - 3, trailer, k + "padding"});
    regions.push_back({trailer, end, k + "trailer"});
    start = end;
  }
  return regions;
}

// The first clause of each line ("ARCHIVE (segment 2 of 3): header damaged
// (its checksum does not hold)"): what went wrong, before what a run then
// does about it.
std::vector<std::string> first_clauses(const std::string& err) {
  std::vector<std::string> clauses;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    clauses.push_back(line.substr(0, std::min(line.find("; "), line.find(", "))));
    at = end + 1;
  }
  return clauses;
}

std::string names_of(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

// One bit flipped at every byte of every header, padding and trailer of an
// archive of one segment and of one of three: wherever -t fails, -l fails
// (and never where -t does not), and each of its reports is one -t makes.
TEST(Listing, FailsWhereTestingFailsOnHeadersPaddingAndTrailers) {
  ScratchDir src;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("f" + std::to_string(i) + ".txt");
    write_file(src / names.back(), sample(70 + i, 1200));
  }
  const struct {
    std::string args;
    std::size_t segments;
  } archives[] = {
      {"-1 x.kz f0.txt f1.txt", 1},
      {"-j 3 --segment-size=2400 -1 x.kz" + names_of(names), 3},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.args);
    std::filesystem::remove(src / "x.kz");
    ASSERT_EQ(run_kelzo(src.path(), a.args).status, 0);
    const std::string archive = read_file(src / "x.kz");
    const std::vector<Region> regions = checked_regions(archive);
    ASSERT_EQ(regions.size(), 3 * a.segments);
    struct Flip {
      std::size_t at;
      std::string what;
    };
    std::vector<Flip> flips;
    for (const Region& r : regions)
      for (std::size_t at = r.begin; at < r.end; ++at) flips.push_back({at, r.what});

    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::string> faults;
    std::size_t failed = 0;
    auto worker = [&] {
      for (std::size_t i; (i = next++) < flips.size();) {
        const Flip& flip = flips[i];
        ScratchDir dir;
        std::string bytes = archive;
        bytes[flip.at] = static_cast<char>(bytes[flip.at] ^ (1 << (flip.at % 8)));
        write_file(dir / "d.kz", bytes);
        const RunResult l = run_kelzo(dir.path(), "-l d.kz");
        const RunResult t = run_kelzo(dir.path(), "-t d.kz", nullptr, "ulimit -t 20;");
        std::string fault;
        if (l.status != t.status) {
          fault = "-l ended with " + std::to_string(l.status) + ", -t with " + std::to_string(t.status);
        } else {
          const std::vector<std::string> said = first_clauses(t.err);
          for (const std::string& clause : first_clauses(l.err))
            if (std::find(said.begin(), said.end(), clause) == said.end()) fault = "-l said \"" + clause + "\"";
        }
        std::lock_guard<std::mutex> guard(lock);
        failed += t.status != 0;
        if (!fault.empty())
          faults.push_back(flip.what + " byte " + std::to_string(flip.at) + ": " + fault + "\n-l: " + l.err +
                           "-t: " + t.err);
      }
    };
    std::vector<std::thread> threads(std::max(2u, std::thread::hardware_concurrency()));
    for (std::thread& t : threads) t = std::thread(worker);
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
    EXPECT_GT(failed, 0u);
  }
}

// A one-segment archive whose trailer is made to say what kelzo does not
// know: of a newer version, or of version 2 with sections appended before
// its closing fields, its checksum made to hold again.
std::string with_trailer(const std::string& segment, int version, const std::string& sections) {
  const std::size_t start = segment.size() - number_at(segment, segment.size() - closing_size, 4);
  std::string bytes = segment.substr(0, segment.size() - closing_size);
  bytes[start + 4] = static_cast<char>(version);
  bytes += sections;
  put_number(bytes, bytes.size() - start + closing_size, 4);
  put_number(bytes, kelzo::checksum_of(bytes.data() + start, bytes.size() - start), 8);
  return bytes + marker;
}

// section count, then each tag, body length and body.
std::string sections(const std::vector<std::pair<std::string, std::string>>& list) {
  std::string bytes;
  put_number(bytes, list.size(), 2);
  for (const auto& [tag, body] : list) {
    bytes += tag;
    put_number(bytes, body.size(), 4);
    bytes += body;
  }
  return bytes;
}

// Such a trailer refuses its segment, alone or as the middle one of three:
// -l lists the header's files, says what -t says, and ends with status 1.
TEST(Listing, RefusesTrailersThisKelzoDoesNotKnow) {
  ScratchDir dir;
  const std::string names[] = {"one.txt", "two.txt", "three.txt"};
  for (int i = 0; i < 3; ++i) {
    write_file(dir / names[i], sample(80 + i, 2000));
    ASSERT_EQ(run_kelzo(dir.path(), "-1 " + names[i] + ".kz " + names[i]).status, 0);
  }
  const std::string middle = read_file(dir / "two.txt.kz");
  const std::string no_pieces(4, '\0');
  const struct {
    std::string what;  // after "trailer "
    std::string segment;
  } trailers[] = {
      {"of version 4", with_trailer(middle, 4, "")},
      {"with section ZZZZ", with_trailer(middle, 2, sections({{"ZZZZ", ""}}))},
      {"with its sections out of order", with_trailer(middle, 2, sections({{"PIEC", no_pieces}, {"OWNR", ""}}))},
      {"with section PIEC of another layout", with_trailer(middle, 2, sections({{"PIEC", no_pieces + "!"}}))},
  };
  for (const auto& c : trailers) {
    const struct {
      const char* label;
      std::string archive;
    } placings[] = {
        {"x.kz", c.segment},
        {"x.kz (segment 2 of 3)", read_file(dir / "one.txt.kz") + c.segment + read_file(dir / "three.txt.kz")},
    };
    for (const auto& p : placings) {
      SCOPED_TRACE(p.label + (": " + c.what));
      write_file(dir / "x.kz", p.archive);
      const std::string said = std::string(p.label) + ": trailer " + c.what + ", which this kelzo does not know";
      RunResult l = run_kelzo(dir.path(), "-l x.kz");
      EXPECT_EQ(l.status, 1);
      EXPECT_EQ(l.err, said + "\n");
      EXPECT_EQ(l.out.substr(0, 17), "      Size  Name\n") << "no times from such a trailer";
      EXPECT_NE(l.out.find("\n      2000  two.txt\n"), std::string::npos) << l.out;
      RunResult t = run_kelzo(dir.path(), "-t x.kz");
      EXPECT_EQ(t.status, 1);
      EXPECT_NE(t.err.find(said + "; nothing tested\n"), std::string::npos) << t.err;
    }
  }
}

}  // namespace
