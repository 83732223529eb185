#include "format/trailer.h"

#include <gtest/gtest.h>

#include <string>

#include "e2e/run_util.h"
#include "platform/checksum.h"

namespace kelzo {
namespace {

using kelzo_test::ScratchDir;
using kelzo_test::write_file;

Trailer sample_trailer() {
  Trailer t;
  t.padding = coded_stream_padding;
  t.header_length = 27;
  t.header_checksum = 0x0123456789ABCDEFull;
  t.coded_length = 1000;
  t.files.push_back({0xFEDCBA9876543210ull, 0644, 1700000000, 123456789});
  t.files.push_back({1, 04755, -5, 0});  // before 1970, set-id bits as stored
  t.files.push_back({0, 0, 0, 999999999});
  t.add_dictionary("temp_zolb_dict1.dic", 42);
  t.add_dictionary("temp_zolb_dict_shx.dic", 0xFFFFFFFFFFFFFFFFull);
  t.add_dictionary("temp_zolb_dict1.dic", 7);  // named again: the first record stays
  return t;
}

TEST(Trailer, RoundTripAndSize) {
  // 56 bytes, 24 per file, 9 plus the name per dictionary.
  const struct {
    Trailer trailer;
    std::size_t size;
  } cases[] = {{Trailer{}, 56}, {sample_trailer(), 56 + 3 * 24 + (9 + 19) + (9 + 22)}};
  for (const auto& [t, size] : cases) {
    const std::string bytes = encode_trailer(t);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.substr(0, 4), trailer_start_tag);
    EXPECT_EQ(bytes.substr(bytes.size() - 8), trailer_marker);
    const FoundTrailer found = decode_trailer(bytes);
    ASSERT_EQ(found.state, TrailerState::intact);
    EXPECT_EQ(found.version, trailer_version);
    EXPECT_EQ(found.trailer, t);
  }
  EXPECT_EQ(sample_trailer().dictionaries.size(), 2u);
  EXPECT_EQ(sample_trailer().find_dictionary("temp_zolb_dict1.dic")->checksum, 42u);
  EXPECT_EQ(sample_trailer().find_dictionary("temp_zolb_dict2.dic"), nullptr);
}

// Archives in the field carry version 1: its bytes stay as they are. An empty
// trailer, spelled out field by field (its checksum is XXH64 of the 40 bytes
// before it), so that a change made alike to the writer and the reader
// cannot pass unseen.
TEST(Trailer, VersionOneBytesArePinned) {
  const std::string expected = std::string("KZTR\x01\x00", 6) +  // tag, version, padding
                               std::string(8 + 8 + 8, '\0') +      // header length and checksum, coded length
                               std::string(4 + 2, '\0') +          // no files, no dictionaries
                               std::string("\x00\x00\x00\x38", 4) +  // trailer length 56
                               "\x74\x94\xce\x4c\x5f\x3b\xbb\x65" + "KZTRAILR";
  EXPECT_EQ(encode_trailer(Trailer{}), expected);
}

// No single-bit change anywhere in a trailer leaves it readable as intact:
// the own checksum covers every field, and a flipped marker still reads as a
// damaged trailer rather than as no trailer at all.
TEST(Trailer, EverySingleBitFlipIsDamage) {
  const std::string bytes = encode_trailer(sample_trailer());
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    std::string flipped = bytes;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_EQ(decode_trailer(flipped).state, TrailerState::damaged) << "bit " << bit;
  }
}

TEST(Trailer, CutOrExtendedIsNotIntact) {
  const std::string bytes = encode_trailer(sample_trailer());
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    EXPECT_NE(decode_trailer(bytes.substr(cut)).state, TrailerState::intact) << cut;
    EXPECT_EQ(decode_trailer(bytes.substr(0, bytes.size() - cut)).state, TrailerState::absent) << cut;
  }
  EXPECT_EQ(decode_trailer("x" + bytes).state, TrailerState::damaged);
}

// Re-signs bytes whose fields a test changed: the own checksum holds again.
std::string resigned(std::string bytes) {
  const std::size_t body = bytes.size() - 16;
  const uint64_t sum = checksum_of(bytes.data(), body);
  for (int i = 0; i < 8; ++i) bytes[body + i] = static_cast<char>(sum >> (56 - 8 * i));
  return bytes;
}

// The closing fields are the same in every version: a reader recognises a
// newer trailer as such instead of calling it damaged.
TEST(Trailer, NewerVersionIsRecognised) {
  std::string bytes = encode_trailer(sample_trailer());
  bytes[4] = 4;
  const FoundTrailer found = decode_trailer(resigned(bytes));
  EXPECT_EQ(found.state, TrailerState::unknown_version);
  EXPECT_EQ(found.version, 4);
  EXPECT_EQ(found.unknown, "of version 4");
}

Trailer trailer_with_pieces() {
  Trailer t = sample_trailer();
  t.pieces.push_back({0, piece_continues_previous, 1u << 20, 5000000000ull, "big/file.bin"});
  t.pieces.push_back({2, piece_continued_next, 0, 3000000, "other"});
  return t;
}

// Sections only when one has something to say; version 2 keeps its pieces
// as they are.
TEST(Trailer, PiecesMakeVersionTwoAndRoundTrip) {
  const Trailer t = trailer_with_pieces();
  EXPECT_NE(encode_trailer(t)[4], trailer_version) << "a section to say: version 2 or 3";
  const std::string bytes = encode_trailer_as(t, trailer_version_sections);
  EXPECT_EQ(bytes[4], trailer_version_sections);
  // count, then tag, length and body: 4 + two pieces of 23 bytes and their names.
  const std::size_t section = 2 + 4 + 4 + 4 + (23 + 12) + (23 + 5);
  EXPECT_EQ(bytes.size(), encode_trailer(sample_trailer()).size() + section);
  EXPECT_EQ(bytes.substr(bytes.size() - 20 - section, 10), std::string("\0\x01PIEC\0\0\0\x43", 10));
  const FoundTrailer found = decode_trailer(bytes);
  ASSERT_EQ(found.state, TrailerState::intact);
  EXPECT_EQ(found.version, trailer_version_sections);
  EXPECT_EQ(found.trailer, t);
  EXPECT_EQ(found.trailer.piece_of(2)->name, "other");
  EXPECT_EQ(found.trailer.piece_of(1), nullptr);
}

// A section this reader does not know, or a body of another length than
// its fields, refuses the trailer (never read as something else).
TEST(Trailer, UnknownSectionsAndMisfitBodiesAreRefused) {
  const std::string bytes = encode_trailer_as(trailer_with_pieces(), trailer_version_sections);
  const std::size_t tag = bytes.find("PIEC");
  ASSERT_NE(tag, std::string::npos);
  std::string other_tag = bytes;
  other_tag.replace(tag, 4, "ZZZZ");
  // A body one byte longer than its pieces (the trailer's length grows too).
  std::string grown = bytes.substr(0, bytes.size() - 20);
  grown[tag + 7] = static_cast<char>(grown[tag + 7] + 1);
  grown += '\0';
  const uint32_t length = static_cast<uint32_t>(grown.size() + 20);
  for (int i = 0; i < 4; ++i) grown += static_cast<char>(length >> (24 - 8 * i));
  grown += std::string(8, '\0') + std::string(trailer_marker);
  // A piece continued in the next segment that is not the segment's last line.
  Trailer misplaced = trailer_with_pieces();
  misplaced.pieces[0].flags = piece_continued_next;
  const struct {
    std::string bytes;
    std::string unknown;
  } cases[] = {
      {other_tag, "with section ZZZZ"},
      {grown, "with section PIEC of another layout"},
      {encode_trailer_as(misplaced, trailer_version_sections), "with section PIEC of another layout"},
      {encode_trailer_as(misplaced, trailer_version_compact), "with section PIEC of another layout"},
  };
  for (const auto& c : cases) {
    const FoundTrailer found = decode_trailer(resigned(c.bytes));
    EXPECT_EQ(found.state, TrailerState::unknown_version) << c.unknown;
    EXPECT_EQ(found.unknown, c.unknown);
  }
}

// An archive laid out as kelzo writes it: header, coded stream, padding,
// trailer. check_layout finds each kind of damage around the trailer.
class TrailerLayout : public ::testing::Test {
 protected:
  const std::string header = std::string("kelzo -1\r\n5\tname\r\n\x1A", 19);
  const std::string coded = "0123456789coded";

  std::string archive_bytes() const {
    Trailer t;
    t.padding = coded_stream_padding;
    t.header_length = header.size();
    t.header_checksum = checksum_of(header.data(), header.size());
    t.coded_length = coded.size();
    t.files.push_back({77, 0600, 1, 2});
    return header + coded + "\xFF\xFF\xFF" + encode_trailer(t);
  }

  std::pair<TrailerState, LayoutCheck> check(const std::string& bytes) {
    const auto path = scratch / "a.kz";
    write_file(path, bytes);
    File archive = File::open_read(path.string());
    const FoundTrailer found = find_trailer(archive, static_cast<int64_t>(bytes.size()));
    if (found.state != TrailerState::intact) return {found.state, LayoutCheck::intact};
    return {found.state, check_layout(archive, found)};
  }

  ScratchDir scratch;
};

TEST_F(TrailerLayout, EachDamageKindIsFound) {
  const std::string good = archive_bytes();
  const std::size_t trailer_at = header.size() + coded.size() + 3;
  auto with = [&](std::size_t pos, std::string_view replacement, std::size_t len) {
    std::string s = good;
    s.replace(pos, len, replacement);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    TrailerState state;
    LayoutCheck layout;
  };
  const Case cases[] = {
      {"intact", good, TrailerState::intact, LayoutCheck::intact},
      {"no trailer (another writer)", header + coded, TrailerState::absent, LayoutCheck::intact},
      {"trailer cut off", good.substr(0, trailer_at), TrailerState::absent, LayoutCheck::intact},
      {"trailer cut short", good.substr(0, good.size() - 1), TrailerState::absent, LayoutCheck::intact},
      {"size digit changed", with(10, "6", 1), TrailerState::intact, LayoutCheck::header_damaged},
      {"level digit changed", with(7, "2", 1), TrailerState::intact, LayoutCheck::header_damaged},
      {"header end moved", with(18, "x", 1), TrailerState::intact, LayoutCheck::header_damaged},
      {"header line added", with(10, "1\tx\r\n5", 1), TrailerState::intact, LayoutCheck::header_damaged},
      {"coded byte lost", with(header.size() + 3, "", 1), TrailerState::intact, LayoutCheck::truncated},
      {"coded byte added", with(header.size() + 3, "!!", 1), TrailerState::intact, LayoutCheck::longer},
      {"padding changed", with(trailer_at - 2, "\xFE", 1), TrailerState::intact, LayoutCheck::longer},
      {"trailer byte changed", with(trailer_at + 20, "?", 1), TrailerState::damaged, LayoutCheck::intact},
      {"marker bit flipped", with(good.size() - 1, "S", 1), TrailerState::damaged, LayoutCheck::intact},
  };
  for (const Case& c : cases) {
    const auto [state, layout] = check(c.bytes);
    EXPECT_EQ(state, c.state) << c.what;
    EXPECT_EQ(layout, c.layout) << c.what;
  }
}

TEST_F(TrailerLayout, ShorterThanTheClosingFields) {
  EXPECT_EQ(check("").first, TrailerState::absent);
  EXPECT_EQ(check("KZTRAILR").first, TrailerState::absent);
  // A marker with a length that points before the start of the file.
  EXPECT_EQ(check(std::string("\xFF\xFF\xFF\xFF", 4) + std::string(8, 'x') + "KZTRAILR").first,
            TrailerState::damaged);
}

}  // namespace
}  // namespace kelzo
