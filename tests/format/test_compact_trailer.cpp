// Trailer version 3: its records come back exactly, the writer picks the
// smaller of versions 2 and 3, and whatever is damaged or made up is read as
// a damaged trailer or one of another layout, never as something else.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "format/byte_fields.h"
#include "format/compact_coder.h"
#include "format/compact_records.h"
#include "format/trailer.h"
#include "platform/checksum.h"

namespace kelzo {
namespace {

using namespace std::string_literals;

// Two owners are enough for tree_trailer to repeat the same pairs over many entries. The case with
// an owner pair per entry replaces them with distinct ones.
const OwnerRecord root{0, 0, "root", "root"};
const OwnerRecord staff{1000, 50, "someone", "staff"};

// A tree as a walk of a system directory gives it: directories, links to
// files of the header and to elsewhere, devices, copies.
Trailer tree_trailer(int entries) {
  Trailer t;
  t.padding = coded_stream_padding;
  t.header_length = 300;
  t.header_checksum = 0xABCDEF0123456789ull;
  t.coded_length = 123456;
  // The checksums are multiples of one number, so i = 1 gives 0x2222222222222222. The file added
  // after the loop repeats that value, which makes four files but only three distinct checksums.
  for (int i = 0; i < 3; ++i) t.files.push_back({0x1111111111111111ull * (i + 1), 0644, 1700000000 + i, 0});
  t.files.push_back({0x2222222222222222ull, 0755, 1700000000, 5});  // the second file's bytes again
  for (int i = 0; i < entries; ++i) {
    // Ten entries in a row share a directory prefix, so neighbouring names begin alike: entries 0
    // to 9 lie in etc/dir0 and entries 10 to 19 in etc/dir1.
    const std::string dir = "etc/dir" + std::to_string(i / 10);
    switch (i % 5) {
      case 0: t.tree.push_back({TreeEntryType::directory, 0755, 1600000000 + i, 0, dir, ""}); break;
      case 1: t.tree.push_back({TreeEntryType::symbolic_link, 0777, 1600000000, 999999999,
                                dir + "/link" + std::to_string(i), "/usr/share/file" + std::to_string(i)}); break;
      case 2: t.tree.push_back({TreeEntryType::hard_link, 0644, 1700000000, 0, dir + "/hard" + std::to_string(i),
                                "etc/a"}); break;
      // The device number puts 4 above the low eight bits and i below: i = 3 gives 1024 + 3 =
      // 1027. With at most 500 entries, i never reaches the bit that 4 sets, so each device has
      // its own number.
      case 3: t.tree.push_back({TreeEntryType::character_device, 0620, 1, 2, dir + "/tty" + std::to_string(i), "",
                                (4u << 8) | static_cast<unsigned>(i)}); break;
      default: t.tree.push_back({TreeEntryType::copy, 0644, 3, 4, dir + "/copy" + std::to_string(i), "etc/b"});
    }
  }
  // There must be one owner for each file and each tree entry, or the reader reports owners that
  // do not match. Indexes 0, 3, 6 and so on get staff, the others root.
  for (std::size_t i = 0; i < t.files.size() + t.tree.size(); ++i) t.owners.push_back(i % 3 ? root : staff);
  return t;
}

// 65,535 bytes of no pattern an order-3 model finds.
std::string long_name(uint32_t seed) {
  // 65,535 is the largest length that fits in 16 bits.
  std::string s(65535, '\0');
  for (char& c : s) {
    // The unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same name on
    // every platform. The low bits of such a generator repeat quickly, hence the shift: seed 1
    // becomes 1103527590, whose upper half is 16838, and 16838 % 26 = 16 gives 'q'.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return s;
}

// Values at the edges of every field.
Trailer extreme_trailer() {
  Trailer t;
  // This file and the next hold the lowest and the highest signed 64-bit time side by side. Their
  // difference does not fit in a signed 64-bit number, so any coding relative to a neighbour has
  // to wrap cleanly.
  t.files.push_back({0, 0xFFFFFFFFu, std::numeric_limits<int64_t>::min(), 0xFFFFFFFFu});
  t.files.push_back({~0ull, 0, std::numeric_limits<int64_t>::max(), 0});
  t.files.push_back({0, 07777, -1, 999999999});
  t.add_dictionary(std::string(255, 'd'), ~0ull);
  t.add_dictionary("x", 0);
  t.tree.push_back({TreeEntryType::directory, 0xFFFFFFFFu, std::numeric_limits<int64_t>::min(), 0xFFFFFFFFu,
                    long_name(1), ""});
  // The same seed gives the same name as the entry before, and only the last character is changed.
  // The two names therefore share a prefix of 65,534 bytes, the longest possible at this length.
  t.tree.push_back({TreeEntryType::block_device, 0, std::numeric_limits<int64_t>::max(), 0,
                    long_name(1).replace(65534, 1, "!"), "", ~0ull});
  // Names are plain bytes here: a control character and a byte that is not valid UTF-8 must both
  // come back unchanged.
  t.tree.push_back({TreeEntryType::symbolic_link, 0777, 0, 0, "\x01\xff name", long_name(2)});
  t.tree.push_back({TreeEntryType::fifo, 0600, 0, 0, "f", ""});
  // Seven owners for three files and four tree entries: the widest ids with the longest names, one
  // with empty names, and root repeated.
  t.owners = {{0xFFFFFFFFu, 0xFFFFFFFFu, std::string(255, 'u'), std::string(255, 'g')}, root, {7, 8, "", ""},
              root, root, root, root};
  t.pieces.push_back({0, piece_continues_previous, ~0ull, ~0ull, "big"});
  t.pieces.push_back({2, piece_continued_next, 0, 1, std::string(1000, 'p')});
  return t;
}

TEST(CompactTrailer, RecordsComeBackExactly) {
  Trailer many_owners = tree_trailer(20);
  // No owner repeats, so nothing is gained by sharing pairs. Four files and twenty entries make 24
  // owners, the last one being 23, 161, "u23" with an empty group name.
  for (std::size_t i = 0; i < many_owners.owners.size(); ++i)
    many_owners.owners[i] = {static_cast<uint32_t>(i), static_cast<uint32_t>(i * 7), "u" + std::to_string(i), ""};
  Trailer pieces_only;
  pieces_only.files.push_back({9, 0644, 5, 6});
  pieces_only.pieces.push_back({0, piece_continued_next, 0, 1u << 30, "whole"});
  Trailer same_checksums = tree_trailer(5);
  // Four files now share one checksum, so the list of distinct checksums shrinks to a single
  // value.
  for (StoredFileRecord& f : same_checksums.files) f.checksum = 42;
  const struct {
    const char* what;
    Trailer trailer;
  } cases[] = {
      {"a tree", tree_trailer(500)},
      {"one entry", tree_trailer(1)},
      {"no files", [] { Trailer t = tree_trailer(7); t.files.clear(); t.owners.resize(7, root); return t; }()},
      {"values at their edges", extreme_trailer()},
      {"an owner pair per entry", many_owners},
      {"pieces alone", pieces_only},
      {"every file the same bytes", same_checksums},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The encoder returns an empty string when it will not write the version asked for, so this
    // has to be ruled out before the bytes are indexed.
    const std::string bytes = encode_trailer_as(c.trailer, trailer_version_compact);
    ASSERT_FALSE(bytes.empty());
    // The version is the fifth byte, right after the four letters that open the trailer.
    EXPECT_EQ(bytes[4], trailer_version_compact);
    const FoundTrailer found = decode_trailer(bytes);
    ASSERT_EQ(found.state, TrailerState::intact);
    EXPECT_EQ(found.version, trailer_version_compact);
    EXPECT_EQ(found.trailer, c.trailer);
    // The writer takes the smaller of versions 2 and 3, and either reads back.
    const std::string plain = encode_trailer_as(c.trailer, trailer_version_sections);
    // Version 3 has to be strictly smaller to be chosen; at equal size the writer keeps version 2.
    const std::string chosen = encode_trailer(c.trailer);
    EXPECT_EQ(chosen, bytes.size() < plain.size() ? bytes : plain);
    EXPECT_EQ(decode_trailer(plain).trailer, c.trailer);
  }
  // A body more regular than a reader would decode (256 bytes per coded
  // byte) stays in version 2.
  Trailer regular = tree_trailer(2);
  // At 256 body bytes per coded byte, 65,535 bytes would need about 256 coded ones. A run of a
  // single letter codes to fewer, so version 3 is declined and encode_trailer must fall back to
  // version 2.
  regular.tree[0].name = std::string(65535, 'n');
  EXPECT_EQ(encode_trailer_as(regular, trailer_version_compact), "");
  EXPECT_EQ(encode_trailer(regular), encode_trailer_as(regular, trailer_version_sections));
  // A tree of any size is what version 3 is for.
  EXPECT_LT(encode_trailer(tree_trailer(500)).size() * 4, encode_trailer_as(tree_trailer(500), 2).size());
  EXPECT_EQ(encode_trailer(tree_trailer(500))[4], trailer_version_compact);
}

// A cut anywhere, a trailer read from too early, and one flipped bit in any
// byte: never intact.
TEST(CompactTrailer, CutsAndFlipsAreDamage) {
  const std::string bytes = encode_trailer_as(tree_trailer(40), trailer_version_compact);
  ASSERT_EQ(decode_trailer(bytes).state, TrailerState::intact);
  // Cutting the front leaves the closing bytes in place, so a trailer may still be recognised and
  // only "intact" is ruled out. Cutting the end removes the closing marker, and then no trailer is
  // seen at all.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    EXPECT_NE(decode_trailer(bytes.substr(cut)).state, TrailerState::intact) << cut;
    EXPECT_EQ(decode_trailer(bytes.substr(0, bytes.size() - cut)).state, TrailerState::absent) << cut;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string flipped = bytes;
    // The bit moves with the position: bit 0 of byte 0, bit 1 of byte 9. The flips reach the
    // closing marker too, where the result must still be damaged, unlike a marker that is cut off.
    flipped[i] = static_cast<char>(flipped[i] ^ (1 << (i % 8)));
    EXPECT_EQ(decode_trailer(flipped).state, TrailerState::damaged) << "byte " << i;
  }
}

// The bytes of a version 3 trailer with the given parts, signed so that its
// own checksum holds: what a writer that means harm can make.
std::string made_up(uint64_t file_count, const std::vector<uint64_t>& distinct, uint64_t body_length,
                    const std::string& coded, int distinct_stated = -1) {
  std::string out = "KZTR\x03\x03"s;
  put_number(out, 30, 8);
  put_number(out, 0, 8);
  put_number(out, 1000, 8);
  put_number(out, file_count, 4);
  // A negative distinct_stated means the true count. Any other value is written as it is, so that
  // the count can disagree with the checksums that follow.
  put_number(out, distinct_stated < 0 ? distinct.size() : static_cast<uint64_t>(distinct_stated), 4);
  for (uint64_t c : distinct) put_number(out, c, 8);
  // The body length is stated apart from the coded bytes, since it counts bytes before coding;
  // passing it separately lets a case state a wrong one.
  put_number(out, body_length, 4);
  out += coded;
  // The length covers the whole trailer, including the closing part not yet written. It has to go
  // in before the checksum, which covers it; the marker comes after and is not covered.
  put_number(out, out.size() + trailer_closing_size, 4);
  put_number(out, checksum_of(out.data(), out.size()), 8);
  return out + std::string(trailer_marker);
}
std::string made_up(uint64_t file_count, const std::vector<uint64_t>& distinct, const CompactWriter& body) {
  return made_up(file_count, distinct, body.size(), body.coded());
}

// A body with n files of checksum 1 (when files is true), no dictionaries, and
// the given sections after (tag, then a part written by part).
CompactWriter body_of(uint64_t n, const std::vector<std::pair<std::string, CompactWriter>>& sections = {}) {
  // With every checksum equal to 1, the distinct list is {1} for any n above zero. It is dropped
  // here, so the caller must hand the matching list to made_up.
  CompactWriter w;
  std::vector<StoredFileRecord> files(static_cast<std::size_t>(n), StoredFileRecord{1, 0644, 7, 0});
  std::vector<uint64_t> distinct;
  put_file_columns(files, w, distinct);
  put_dictionaries({}, w);
  w.number(compact_count_field, sections.size());
  for (const auto& [tag, part] : sections) {
    w.text(compact_plain_field, tag);
    // The length is the true size of the part, so a malformed part still has correct bounds and
    // the fault is found inside the section.
    w.number(compact_count_field, part.size());
    w.append(part);
  }
  return w;
}

// An empty list gives a part of zero length.
CompactWriter numbers(std::initializer_list<uint64_t> values) {
  CompactWriter w;
  for (uint64_t v : values) w.number(compact_count_field, v);
  return w;
}

// The outer checksum holds in each case, so the refusal has to come from reading the contents.
// Wrong counts, lengths or coded bytes around the body count as damage; a section that is in
// bounds but cannot be read makes the trailer one of an unknown version, with a phrase saying why.
TEST(CompactTrailer, MadeUpBodiesAreRefused) {
  const uint64_t giant = 0xFFFFFFFFull;
  CompactWriter tree_of_two;
  put_tree_columns(tree_trailer(2).tree, tree_of_two);
  // The count promises 4,294,967,295 entries and nothing follows it.
  CompactWriter giant_tree = numbers({giant});
  CompactWriter owners_giant_pairs = numbers({giant});
  CompactWriter owners_giant_entries = numbers({1});
  for (int i = 0; i < 4; ++i) owners_giant_entries.number(compact_tables, 0);  // ids, no names
  owners_giant_entries.number(compact_count_field, giant);
  // This section is well formed by itself: one pair, one entry, index 0. It fails only beside a
  // tree of two, where one file and two entries need three owners.
  CompactWriter owners_of_one = numbers({1});
  for (int i = 0; i < 4; ++i) owners_of_one.number(compact_tables, 0);
  owners_of_one.number(compact_count_field, 1);
  owners_of_one.number(owner_index, 0);
  CompactWriter overlong_number;  // a tree count of 1 with a leading zero group
  // A set high bit means that another group of seven bits follows, highest group first. 0x80 0x01
  // would thus be 1 in two bytes, and the reader accepts only the shortest spelling.
  overlong_number.number_byte(compact_count_field, 0, 0x80);
  overlong_number.number_byte(compact_count_field, 1, 0x01);
  CompactWriter past_64_bits;
  // Eleven groups of seven bits make 77 bits, while ten groups are enough for any 64-bit number.
  for (int i = 0; i < 10; ++i) past_64_bits.number_byte(compact_count_field, i, 0xFF);
  past_64_bits.number_byte(compact_count_field, 10, 0x7F);
  CompactWriter ends_early = body_of(1, {{"TREE", tree_of_two}});
  // The coded bytes are complete, but the case states a body three bytes shorter, so the TREE
  // section runs past its end.
  const std::string tree_body = ends_early.coded();
  CompactWriter one_file = body_of(1);
  const struct {
    const char* what;
    std::string bytes;
    TrailerState state;
    std::string unknown;
  } cases[] = {
      {"as written", made_up(1, {1}, one_file), TrailerState::intact, ""},
      {"a giant file count", made_up(giant, {1}, one_file), TrailerState::damaged, ""},
      {"more distinct checksums than files", made_up(0, {1}, body_of(0)), TrailerState::damaged, ""},
      {"a giant distinct count", made_up(1, {1}, one_file.size(), one_file.coded(), 0x7FFFFFFF),
       TrailerState::damaged, ""},
      {"a checksum left unused", made_up(2, {1, 2}, body_of(2)), TrailerState::damaged, ""},
      {"a body longer than it says", made_up(1, {1}, one_file.size() - 1, one_file.coded()),
       TrailerState::damaged, ""},
      {"a body shorter than it says", made_up(1, {1}, one_file.size() + 1, one_file.coded()),
       TrailerState::damaged, ""},
      {"a body past the hard limit", made_up(1, {1}, giant, one_file.coded()), TrailerState::damaged, ""},
      {"a body too long for its coded bytes", made_up(1, {1}, 256 * one_file.coded().size() + 4097,
                                                     one_file.coded()), TrailerState::damaged, ""},
      {"a coded byte more", made_up(1, {1}, one_file.size(), one_file.coded() + "x"), TrailerState::damaged, ""},
      {"a giant TREE count", made_up(1, {1}, body_of(1, {{"TREE", giant_tree}})), TrailerState::unknown_version,
       "with section TREE of another layout"},
      {"a giant owner pair count", made_up(1, {1}, body_of(1, {{"OWNR", owners_giant_pairs}})),
       TrailerState::unknown_version, "with section OWNR of another layout"},
      {"a giant owner entry count", made_up(1, {1}, body_of(1, {{"OWNR", owners_giant_entries}})),
       TrailerState::unknown_version, "with section OWNR of another layout"},
      {"a tree whose owners are not there", made_up(1, {1}, body_of(1, {{"OWNR", owners_of_one},
                                                                         {"TREE", tree_of_two}})),
       TrailerState::unknown_version, "with owners that do not match its files"},
      {"a tag not known", made_up(1, {1}, body_of(1, {{"ZZZZ", numbers({})}})), TrailerState::unknown_version,
       "with section ZZZZ"},
      {"out of order", made_up(1, {1}, body_of(1, {{"TREE", tree_of_two}, {"OWNR", numbers({})}})),
       TrailerState::unknown_version, "with its sections out of order"},
      {"a part a byte longer", made_up(1, {1}, body_of(1, {{"TREE", [&] { CompactWriter w = tree_of_two;
                                                                         // The section length counts this extra byte, so the
                                                                         // reader finds a whole tree with one byte left over,
                                                                         // and must not ignore it.
                                                                         w.byte(0, 0); return w; }()}})),
       TrailerState::unknown_version, "with section TREE of another layout"},
      {"a number of two spellings", made_up(1, {1}, body_of(1, {{"TREE", overlong_number}})),
       TrailerState::unknown_version, "with section TREE of another layout"},
      {"a number past 64 bits", made_up(1, {1}, body_of(1, {{"TREE", past_64_bits}})),
       TrailerState::unknown_version, "with section TREE of another layout"},
      {"sections past the body", made_up(1, {1}, ends_early.size() - 3, tree_body), TrailerState::damaged, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const FoundTrailer found = decode_trailer(c.bytes);
    // A giant count must be refused before anything is allocated or looped over in proportion to
    // it; the time limit would expose a reader that believes the count first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(found.state, c.state);
    EXPECT_EQ(found.unknown, c.unknown);
    if (found.state != TrailerState::intact) {
      // A caller must not receive half-read records, so a trailer that is not intact comes back
      // empty.
      EXPECT_EQ(found.trailer, Trailer{});
    }
  }
}

// Numbers of every width come back, each of one spelling; a reader stops at
// the length it was given, and at a narrowed end.
TEST(CompactTrailer, CoderNumbersAndEnds) {
  CompactWriter w;
  // The values sit on both sides of a change in width: 127 takes one byte and 128 two, 16383 two
  // and 16384 three, and the largest takes ten.
  const uint64_t values[] = {0, 1, 127, 128, 16383, 16384, 0xFFFFFFFFull, ~0ull >> 1, ~0ull};
  for (uint64_t v : values) w.number(3, v);
  w.signed_number(4, std::numeric_limits<int64_t>::min());
  w.signed_number(4, -1);
  w.text(5, "abc");
  // 128 is one times 128 plus zero, hence 0x81 0x00. The s suffix is needed because the text holds
  // zero bytes; a plain literal would end at the first.
  EXPECT_EQ(w.bytes().substr(0, 5), "\x00\x01\x7f\x81\x00"s);
  const std::string coded = w.coded();
  {
    CompactReader r(coded, w.size());
    for (uint64_t v : values) EXPECT_EQ(r.number(3), v);
    EXPECT_EQ(r.signed_number(4), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(r.signed_number(4), -1);
    // Only two bytes remain readable, so a text of three overruns the end: it comes back empty and
    // the reader is marked as failed.
    const std::size_t end = r.narrow(2);
    EXPECT_EQ(r.text(5, 3), "");
    EXPECT_FALSE(r.ok());
    // Putting the old end back does not turn the failed read into a finished one.
    r.widen(end);
    EXPECT_FALSE(r.done());
  }
  CompactReader r(coded, w.size());
  // The coded bytes cannot be skipped by position, so a fresh reader reads the numbers again to
  // get to the text.
  for (std::size_t i = 0; i < std::size(values); ++i) r.number(3);
  r.signed_number(4);
  r.signed_number(4);
  EXPECT_EQ(r.text(5, 3), "abc");
  EXPECT_TRUE(r.done());
  // Zero is also a valid byte, so only ok() tells a read past the end from real data.
  EXPECT_EQ(r.byte(5), 0);
  EXPECT_FALSE(r.ok()) << "past the stated length";
}

}  // namespace
}  // namespace kelzo
