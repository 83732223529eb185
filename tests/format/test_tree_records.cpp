// The trailer's sections: the TREE and OWNR bodies, the framing that holds
// them in trailer version 2, and what a reader refuses.
#include "format/tree_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "format/trailer.h"
#include "platform/checksum.h"

namespace kelzo {
namespace {

using namespace std::string_literals;

Trailer trailer_with_tree() {
  Trailer t;
  t.padding = coded_stream_padding;
  t.header_length = 40;
  t.coded_length = 9;
  t.files.push_back({5, 0644, 1700000000, 1});
  t.files.push_back({6, 0600, 1700000001, 2});
  t.tree.push_back({TreeEntryType::directory, 0750, 1600000000, 999999999, "d", ""});
  t.tree.push_back({TreeEntryType::symbolic_link, 0777, -1, 0, "d/up", ".."});
  t.tree.push_back({TreeEntryType::hard_link, 0644, 1700000000, 1, "d/second name", "d/f\xc3\xa9"});
  const OwnerRecord root{0, 0, "root", "root"}, other{12345, 54321, "", "staff"};
  t.owners = {root, other, root, root, other};
  return t;
}

// The bytes of a trailer of version 2 with t's version-1 fields and the
// given sections, framed as a writer frames them (in the order given).
std::string framed(const Trailer& t, const std::vector<std::pair<std::string, std::string>>& sections) {
  Trailer v1 = t;
  v1.tree.clear();
  v1.owners.clear();
  std::string bytes = encode_trailer(v1);
  bytes.resize(bytes.size() - trailer_closing_size);
  bytes[4] = 2;
  auto put = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(sections.size(), 2);
  for (const auto& [tag, body] : sections) {
    bytes += tag;
    put(body.size(), 4);
    bytes += body;
  }
  put(bytes.size() + trailer_closing_size, 4);
  put(checksum_of(bytes.data(), bytes.size()), 8);
  return bytes + std::string(trailer_marker);
}

TEST(TreeRecords, SectionsRoundTripAndAreWrittenOnlyWhenNeeded) {
  const Trailer t = trailer_with_tree();
  const std::string bytes = encode_trailer_as(t, trailer_version_sections);
  EXPECT_EQ(bytes[4], 2) << "version";
  const FoundTrailer found = decode_trailer(bytes);
  ASSERT_EQ(found.state, TrailerState::intact);
  EXPECT_EQ(found.version, 2);
  EXPECT_EQ(found.trailer, t);
  // The framing as written: count, then OWNR before TREE.
  EXPECT_EQ(bytes, framed(t, {{"OWNR", encode_owner_section(t.owners)}, {"TREE", encode_tree_section(t.tree)}}));

  Trailer plain = t;
  plain.tree.clear();
  plain.owners.clear();
  EXPECT_EQ(encode_trailer(plain)[4], 1) << "nothing for a section: version 1";
  EXPECT_EQ(encode_trailer(plain).size(), 56u + 2 * 24);
}

// Each body spelled out, so that a change made alike to writer and reader
// cannot pass unseen.
TEST(TreeRecords, BodiesArePinned) {
  const std::vector<TreeEntry> tree = {{TreeEntryType::symbolic_link, 0777, 1, 2, "dl", "t"},
                                       {TreeEntryType::directory, 0700, 3, 4, "dm", ""}};
  EXPECT_EQ(encode_tree_section(tree), "\0\0\0\2"s          // two entries
                                       "\2"s                // symbolic link
                                       "\0\0\1\xff"s        // 0777
                                       "\0\0\0\0\0\0\0\1"s  // seconds
                                       "\0\0\0\2"s          // nanoseconds
                                       "\0\0\0\2dl\0\1t"s   // nothing shared, "dl", target "t"
                                       "\1\0\0\1\xc0\0\0\0\0\0\0\0\3\0\0\0\4"s
                                       "\0\1\0\1m\0\0"s);   // "d" shared, "m", no target
  const std::vector<OwnerRecord> owners = {{1, 2, "u", ""}, {1, 2, "u", ""}, {0, 0, "", "g"}};
  EXPECT_EQ(encode_owner_section(owners), "\0\2"s                             // two distinct pairs
                                          "\0\0\0\1\0\0\0\2\1u\0"s            // 1 "u", 2 no name
                                          "\0\0\0\0\0\0\0\0\0\1g"s            // 0 no name, 0 "g"
                                          "\0\0\0\3\0\0\0\0\0\1"s);           // three entries: 0 0 1
}

// Whatever does not parse exactly refuses the trailer, as a version this
// reader does not know would: never read as something else.
TEST(TreeRecords, ReaderRefusesWhatDoesNotParseExactly) {
  const Trailer t = trailer_with_tree();
  const std::string owners = encode_owner_section(t.owners), tree = encode_tree_section(t.tree);
  std::string shares_too_much = tree;
  shares_too_much[4 + 17 + 1] = 9;  // the first name shares 9 bytes with nothing
  std::string bad_type = tree;
  bad_type[4] = 8;
  std::string empty_name = encode_tree_section({{TreeEntryType::directory, 0, 0, 0, "", ""}});
  std::string directory_target = encode_tree_section({{TreeEntryType::directory, 0, 0, 0, "d", "x"}});
  std::string link_without_target = encode_tree_section({{TreeEntryType::symbolic_link, 0, 0, 0, "l", ""}});
  std::string index_past = owners;
  index_past[index_past.size() - 1] = 9;
  const std::string four_owners = encode_owner_section({t.owners.begin(), t.owners.end() - 1});
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> sections;
    TrailerState state;
  } cases[] = {
      {"both, in order", {{"OWNR", owners}, {"TREE", tree}}, TrailerState::intact},
      {"no section at all", {}, TrailerState::intact},
      {"tree alone", {{"TREE", tree}}, TrailerState::intact},
      {"a tag not known", {{"OWNR", owners}, {"PIEX", "abc"}, {"TREE", tree}}, TrailerState::unknown_version},
      {"out of order", {{"TREE", tree}, {"OWNR", owners}}, TrailerState::unknown_version},
      {"twice", {{"TREE", tree}, {"TREE", tree}}, TrailerState::unknown_version},
      {"a byte more", {{"TREE", tree + "x"}}, TrailerState::unknown_version},
      {"a byte less", {{"TREE", tree.substr(0, tree.size() - 1)}}, TrailerState::unknown_version},
      {"an unknown type", {{"TREE", bad_type}}, TrailerState::unknown_version},
      {"a name sharing more than there was", {{"TREE", shares_too_much}}, TrailerState::unknown_version},
      {"an empty name", {{"TREE", empty_name}}, TrailerState::unknown_version},
      {"a directory with a target", {{"TREE", directory_target}}, TrailerState::unknown_version},
      {"a link without one", {{"TREE", link_without_target}}, TrailerState::unknown_version},
      {"an owner index past the pairs", {{"OWNR", index_past}, {"TREE", tree}}, TrailerState::unknown_version},
      {"owners for fewer entries", {{"OWNR", four_owners}, {"TREE", tree}}, TrailerState::unknown_version},
      {"owners without the tree", {{"OWNR", owners}}, TrailerState::unknown_version},
  };
  for (const auto& c : cases) {
    const FoundTrailer found = decode_trailer(framed(t, c.sections));
    EXPECT_EQ(found.state, c.state) << c.what;
    if (std::string(c.what) == "a tag not known") {
      EXPECT_EQ(found.unknown, "with section PIEX");
    }
  }
  // A body length that runs past the sections: the framing itself fails.
  std::string past = framed(t, {{"TREE", tree}});
  const std::size_t length_at = past.size() - trailer_closing_size - tree.size() - 4;
  past[length_at + 3] = static_cast<char>(past[length_at + 3] + 1);
  const std::size_t body = past.size() - 16;
  const uint64_t sum = checksum_of(past.data(), body);
  for (int i = 0; i < 8; ++i) past[body + i] = static_cast<char>(sum >> (56 - 8 * i));
  EXPECT_EQ(decode_trailer(past).state, TrailerState::damaged);
}

}  // namespace
}  // namespace kelzo
