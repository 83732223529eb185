/*
 * Builds small archives in memory, writes them to a scratch directory and checks what
 * find_segments and read_segment_contents make of them. The segment helper produces intact
 * segments, which the first test joins, damages or cuts; walk turns the extents found into text.
 * The second test skips the search and hands over an extent filled in by hand.
 */
#include "format/segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_util.h"
#include "platform/checksum.h"

namespace kelzo {
namespace {

using kelzo_test::ScratchDir;
using kelzo_test::write_file;

// A segment as kelzo lays one out: header, coded bytes, padding, trailer.
std::string segment(const std::string& name, const std::string& coded) {
  const std::string header = "kelzo -1\r\n" + std::to_string(coded.size()) + "\t" + name + "\r\n\x1A";
  Trailer t;
  // The padding count declared here must agree with the three FF bytes written between the coded
  // bytes and the trailer.
  t.padding = coded_stream_padding;
  t.header_length = header.size();
  t.header_checksum = checksum_of(header.data(), header.size());
  t.coded_length = coded.size();
  t.files.push_back({1, 0644, 0, 0});
  return header + coded + "\xFF\xFF\xFF" + encode_trailer(t);
}

// Extents as "start+length" with "?" for a segment that is not intact.
std::string walk(const std::string& bytes) {
  ScratchDir dir;
  write_file(dir / "a.kz", bytes);
  File archive = File::open_read((dir / "a.kz").string());
  std::string text;
  for (const SegmentExtent& e : find_segments(archive, static_cast<int64_t>(bytes.size()))) {
    if (!text.empty()) text += " ";
    text += std::to_string(e.start) + "+" + std::to_string(e.length) + (e.intact ? "" : "?");
  }
  return text;
}

TEST(Segments, WalkedBackFromTheEndAndFoundPastDamage) {
  // The coded texts differ in length so that mixed-up extents show. With 80 bytes of trailer each,
  // the segments take 111, 106 and 117 bytes, so c starts at 217.
  const std::string a = segment("a", "first coded"), b = segment("bb", "second"),
                    c = segment("c", "third coded bytes");
  const std::string ab = std::to_string(a.size() + b.size());
  auto damaged_trailer = [](std::string s) {
    // The byte lies in the file record, ahead of the closing 20 bytes (length, checksum, marker).
    // The checksum no longer holds, but the length still leads back to the segment's start.
    s[s.size() - 30] ^= 0x10;
    return s;
  };
  // The literal is split because a hex escape takes in every hex digit that follows; joined, 12345
  // would become part of \x1A.
  const std::string foreign = "kelzo -4\r\n5\tx\r\n\x1A" "12345";
  const struct {
    const char* what;
    std::string bytes;
    std::string extents;
  } cases[] = {
      {"one segment", a, "0+" + std::to_string(a.size())},
      {"an empty archive", "", "0+0?"},
      {"archives concatenated", a + b + c,
       "0+" + std::to_string(a.size()) + " " + std::to_string(a.size()) + "+" +
           std::to_string(b.size()) + " " + ab + "+" + std::to_string(c.size())},
      {"a damaged trailer in the middle", a + damaged_trailer(b) + c,
       "0+" + std::to_string(a.size()) + " " + std::to_string(a.size()) + "+" +
           std::to_string(b.size()) + "? " + ab + "+" + std::to_string(c.size())},
      {"a damaged tail", a + b + c.substr(0, c.size() - 5),
       "0+" + std::to_string(a.size()) + " " + std::to_string(a.size()) + "+" +
           std::to_string(b.size()) + " " + ab + "+" + std::to_string(c.size() - 5) + "?"},
      {"another writer's archive in front", foreign + a,
       "0+" + std::to_string(foreign.size()) + "? " + std::to_string(foreign.size()) + "+" +
           std::to_string(a.size())},
      {"no trailer at all", foreign, "0+" + std::to_string(foreign.size()) + "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.bytes), c.extents) << c.what;
}

TEST(Segments, ContentsNameAPieceByItsWholeFile) {
  ScratchDir dir;
  const std::string bytes = "kelzo -2\r\n3\tbig.kelzo-piece-2\r\n4\tsmall\r\n\x1A" "coded";
  write_file(dir / "s.kz", bytes);
  File file = File::open_read((dir / "s.kz").string());
  SegmentExtent extent;
  extent.intact = true;
  extent.trailer.pieces.push_back({0, piece_continues_previous, 10, 13, "big"});
  const SegmentContents contents = read_segment_contents(file, extent);
  ASSERT_TRUE(contents.ok);
  EXPECT_EQ(contents.level, 2);
  ASSERT_EQ(contents.entries.size(), 2u);
  // Names run parallel to the entries: the first comes from the piece record, the second has no
  // record and keeps its header name.
  EXPECT_EQ(contents.real_names, (std::vector<std::string>{"big", "small"}));
  EXPECT_EQ(piece_name("big", 2), "big.kelzo-piece-2");
}

}  // namespace
}  // namespace kelzo
