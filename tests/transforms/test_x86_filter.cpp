// The x86 transform through the filter's own transfer operations at level 0,
// where the coded stream is the kind byte followed by the transformed bytes
// unchanged, so every byte of the stream can be inspected.
#include "transforms/x86_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "byte_files.h"
#include "archive/coder_stream.h"
#include "archive/engine.h"

namespace kelzo {
namespace {


constexpr uint8_t jfif[8] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46};


Bytes read_whole(const std::string& path) {
  File f = File::open_read(path);
  EXPECT_TRUE(f.is_open()) << path;
  return f.is_open() ? contents(f) : Bytes{};
}

uint32_t be32(const Bytes& b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Stored {
  Bytes archive;        // the kind byte, then the stream
  std::string console;  // what compressing printed
  FilterKind kind;      // the stream's filter kind afterwards (none after a fallback)
};

// Compresses the file as the driver does for kind 2. n is the size the header
// gave; it differs from the file's length when the file changed since then.
Stored store(const Bytes& file, int32_t n) {
  StreamEngine engine;
  engine.filters.kind = FilterKind::x86;
  File archive = File::open_temporary("x86 test archive");
  CoderStream coder(CoderMode::compress, archive, 0, engine);
  File input = file_holding(file);
  X86Filter filter(coder, engine.filters);
  testing::internal::CaptureStdout();
  filter.compress_file(input, n);
  std::string console = testing::internal::GetCapturedStdout();
  return {contents(archive), console, engine.filters.kind};
}

Stored store(const Bytes& file) { return store(file, static_cast<int32_t>(file.size())); }

struct Decoded {
  std::vector<int> values;  // what decode() returned, call by call
  int64_t taken = 0;        // stream bytes consumed
};

// Decodes as extraction does, taking the stream from the coder.
Decoded decode(const Bytes& stream, int32_t calls) {
  StreamEngine engine;
  File archive = file_holding(stream);
  CoderStream coder(CoderMode::decompress, archive, 0, engine);
  X86Filter filter(coder, engine.filters);
  Decoded d;
  for (int32_t i = 0; i < calls; ++i) d.values.push_back(filter.decode());
  d.taken = archive.tell();
  return d;
}

std::vector<int> as_values(const Bytes& b) { return std::vector<int>(b.begin(), b.end()); }

// Stores the file, checks the stream's frame, decodes it back and checks that
// exactly the stream was consumed. Returns the transformed data.
Bytes round_trip(const Bytes& file, int32_t expected_limit) {
  const auto [stored, console, kind] = store(file);
  const auto n = static_cast<int32_t>(file.size());
  EXPECT_EQ(stored.size(), file.size() + 9) << console;
  if (stored.size() != file.size() + 9) return {};
  EXPECT_EQ(stored[0], 2) << console;
  EXPECT_EQ(console.rfind("-> " + std::to_string(n + 8) + " (x86) ", 0), 0u) << console;
  EXPECT_EQ(static_cast<int32_t>(be32(stored, 1)), n);
  EXPECT_EQ(static_cast<int32_t>(be32(stored, 5)), expected_limit);
  Bytes stream(stored.begin() + 1, stored.end());
  Decoded d = decode(stream, n);
  EXPECT_TRUE(d.values == as_values(file)) << "decoding does not give back the file";
  EXPECT_EQ(d.taken, n + 8);
  return Bytes(stream.begin() + 8, stream.end());
}

struct Patch {
  int32_t at;
  Bytes bytes;
};

Bytes patched(Bytes b, const std::vector<Patch>& patches) {
  for (const Patch& p : patches)
    for (std::size_t i = 0; i < p.bytes.size(); ++i) b[p.at + i] = p.bytes[i];
  return b;
}

TEST(X86Filter, ConvertsExactlyTheQualifyingDisplacements) {
  const Bytes marker(jfif, jfif + 8);
  struct Case {
    const char* name;
    int32_t n;
    std::vector<Patch> file;     // over n zero bytes
    int32_t limit;
    std::vector<Patch> changes;  // what the transformed data differs in
  };
  const std::vector<Case> cases = {
      {"a file of just MZ", 2, {{0, {'M', 'Z'}}}, 2, {}},
      {"E9 +0x10 at 100 becomes 0x79", 200, {{100, {0xE9, 0x10, 0, 0, 0}}}, 200,
       {{101, {0x79, 0, 0, 0}}}},
      {"top byte 0x80 is not near", 200, {{100, {0xE9, 0, 0, 0, 0x80}}}, 200, {}},
      {"E8 at block offset 65531 still fits its block", 70000, {{65531, {0xE8}}}, 70000,
       {{65532, {0x00, 0x00, 0x01, 0x00}}}},
      {"E8 at block offset 65532 crosses into the next", 70000, {{65532, {0xE8}}}, 70000, {}},
      {"positions count from the file start, not the block", 70000, {{65636, {0xE8}}}, 70000,
       {{65637, {0x69, 0x00, 0x01, 0x00}}}},
      {"sum past 2^24 is sign-extended from bit 24", 200,
       {{100, {0xE8, 0xF0, 0xFF, 0xFF, 0x00}}}, 200, {{101, {0x59, 0x00, 0x00, 0xFF}}}},
      {"negative displacement wraps to a small target", 200,
       {{100, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}}}, 200, {{101, {0x59, 0x00, 0x00, 0x00}}}},
      // The E9 at 102 is converted first; converting the E8 at 100 then
      // carries into it, so the decoder meets it only after undoing 100.
      {"an overlapping pair is converted later-first", 200,
       {{100, {0xE8, 0xB0, 0xE9, 0x10, 0x00, 0x00, 0x00}}}, 200,
       {{101, {0x19, 0xEA, 0x7B, 0x00, 0x00, 0x00}}}},
      {"JFIF at 1000: E8 at 993 ends below the limit", 1008, {{993, {0xE8}}, {1000, marker}}, 999,
       {{994, {0xE6, 0x03, 0x00, 0x00}}}},
      {"JFIF at 1000: E8 at 994 reaches the limit", 2000, {{994, {0xE8}}, {1000, marker}}, 999, {}},
      {"JFIF at the start converts nothing", 200, {{0, marker}, {100, {0xE8}}}, -1, {}},
      {"only the first JFIF header counts", 2000, {{500, marker}, {1000, marker}}, 499, {}},
      {"last convertible opcode: p + 5 < n", 10, {{4, {0xE8}}}, 10, {{5, {0x09, 0, 0, 0}}}},
      {"opcode at n - 5 is past the limit", 10, {{5, {0xE8}}}, 10, {}},
      {"opcodes in the last four bytes are never candidates", 10, {{6, {0xE8, 0xE8, 0xE9, 0xE8}}},
       10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = patched(Bytes(static_cast<std::size_t>(c.n)), c.file);
    const Bytes data = round_trip(file, c.limit);
    EXPECT_TRUE(data == patched(file, c.changes));
  }
}

TEST(X86Filter, RandomDataDenseInOpcodesRoundTrips) {
  std::vector<int32_t> lengths;
  for (int32_t n = 1; n <= 12; ++n) lengths.push_back(n);
  for (int32_t base : {65536, 131072, 196608})
    for (int32_t d = -6; d <= 6; ++d) lengths.push_back(base + d);
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  for (int i = 0; i < 4; ++i) lengths.push_back(static_cast<int32_t>(rng() % 300000));

  for (int32_t n : lengths) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", length " + std::to_string(n));
    Bytes file(static_cast<std::size_t>(n));
    for (uint8_t& b : file) {
      uint32_t r = rng();
      switch (r & 7) {
        case 0: case 1: b = 0xE8; break;
        case 2: b = 0xE9; break;
        case 3: case 4: b = 0x00; break;
        case 5: b = 0xFF; break;
        default: b = static_cast<uint8_t>(r >> 8);
      }
    }
    int32_t limit = n;
    if (n > 70000 && rng() % 2 == 0) {
      const auto at = static_cast<int32_t>(40000 + rng() % static_cast<uint32_t>(n - 40008));
      for (int k = 0; k < 8; ++k) file[at + k] = jfif[k];
      limit = at - 1;
    }
    const Bytes data = round_trip(file, limit);
    if (n >= 64) {
      EXPECT_FALSE(data == file) << "nothing was converted";
    }
  }
}

// An empty file never reaches this filter (it cannot begin with "MZ"). If it
// did, verification would ask the decoder for nothing, so the stream's eight
// header bytes would go unread and the file would be stored untransformed.
TEST(X86Filter, EmptyFileFallsBackToNoTransform) {
  EXPECT_EQ(store({}).archive, Bytes{0});
}

// A file that changed between taking its size and coding it is stored
// untransformed: grown, the encoder's whole last block makes the stream
// longer than the decoder takes; shrunk, the end of file shows in the data.
TEST(X86Filter, ChangedFileFallsBackToNoTransform) {
  struct Case {
    const char* name;
    int32_t length;  // of the file when it is coded
    int32_t n;       // from the header
    std::string message;
  };
  const std::vector<Case> cases = {
      {"grown within its last block", 200, 100, "filter 2 reads 108/208 bytes, skipping\n"},
      {"grown into the next block", 70000, 65600, "filter 2 reads 65608/70008 bytes, skipping\n"},
      {"shrunk", 100, 200, "filter 2 failed at 100: -1 -> 255, skipping\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file(static_cast<std::size_t>(c.length));
    file[0] = 'M';
    file[1] = 'Z';
    file[50] = 0xE8;  // a qualifying call, converted before the fallback
    const auto [stored, console, kind] = store(file, c.n);
    EXPECT_EQ(console.rfind(c.message, 0), 0u) << console;  // progress counters follow
    EXPECT_EQ(kind, FilterKind::none);
    // The kind byte 0, then the n bytes as read, past the end as 0xFF.
    Bytes expected = {0};
    for (int32_t i = 0; i < c.n; ++i) expected.push_back(i < c.length ? file[i] : 0xFF);
    EXPECT_TRUE(stored == expected);
  }
}

// The reference archive at level 0 stores zlib1.dll first, with kind 2.
TEST(X86Filter, MatchesTheReferenceArchive) {
  const Bytes dll = read_whole(KELZO_TEST_DATA "/golden/inputs/zlib1.dll");
  const Bytes archive = read_whole(KELZO_TEST_DATA "/golden/archives/bin-L0.kz");
  ASSERT_EQ(dll.size(), 139790u);
  const std::string first_line = "139790\tzlib1.dll\r\n";
  std::size_t line = std::string(archive.begin(), archive.begin() + 64).find("\r\n") + 2;
  ASSERT_EQ(std::string(archive.begin() + line, archive.begin() + line + first_line.size()),
            first_line);
  std::size_t end = 0;
  while (end < archive.size() && archive[end] != 0x1A) ++end;
  ASSERT_LT(end + 1 + dll.size() + 9, archive.size());
  const Bytes expected(archive.begin() + end + 1, archive.begin() + end + 1 + dll.size() + 9);

  const Bytes stored = store(dll).archive;
  ASSERT_EQ(stored.size(), expected.size());
  std::size_t i = 0;
  while (i < stored.size() && stored[i] == expected[i]) ++i;
  EXPECT_EQ(i, stored.size()) << "first difference at stream offset " << i;
}

// Real 32-bit executables: zlib1.dll from the tree, plus every file beginning
// with "MZ" in the corpus directory (KELZO_CORPUS, default /work/corpus) when
// it is present.
TEST(X86Filter, RealExecutablesRoundTrip) {
  std::vector<std::string> paths = {KELZO_TEST_DATA "/golden/inputs/zlib1.dll"};
  const char* env = std::getenv("KELZO_CORPUS");
  const std::filesystem::path corpus = env != nullptr ? env : "/work/corpus";
  std::error_code ec;
  if (std::filesystem::is_directory(corpus, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus, ec)) {
      if (!entry.is_regular_file() || entry.path().filename() == "zlib1.dll") continue;
      File f = File::open_read(entry.path().string());
      if (f.is_open() && f.get() == 'M' && f.get() == 'Z') paths.push_back(entry.path().string());
    }
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Bytes file = read_whole(path);
    const Bytes data = round_trip(file, static_cast<int32_t>(file.size()));
    // Code is dense in calls: a real executable changes in thousands of places.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < data.size() && i < file.size(); ++i) changed += data[i] != file[i];
    EXPECT_GT(changed, file.size() / 100);
  }
}

// A damaged stream whose length field is shorter than the file asked for
// gives its data and then reads as end of file, never beyond its window.
TEST(X86Filter, ShortLengthFieldDrainsToEndOfFile) {
  const Bytes stream = {0, 0, 0, 2, 0, 0, 0, 2, 'M', 'Z', 'x', 'y'};
  const Decoded d = decode(stream, 5);
  EXPECT_EQ(d.values, (std::vector<int>{'M', 'Z', -1, -1, -1}));
  EXPECT_EQ(d.taken, 10);
}

}  // namespace
}  // namespace kelzo
