#include "format/xattr_records.h"

#include <gtest/gtest.h>

#include <string>

#include "format/byte_fields.h"
#include "format/trailer.h"
#include "platform/checksum.h"

namespace kelzo {
namespace {

// Two files and a directory, the second file and the directory with
// attributes: an ACL's raw bytes, a capability and a user attribute.
Trailer trailer_with_xattrs() {
  Trailer t;
  t.header_length = 30;
  t.coded_length = 100;
  t.files.push_back({1, 0644, 1700000000, 0});
  t.files.push_back({2, 0755, 1700000000, 0});
  t.tree.push_back({TreeEntryType::directory, 0755, 1700000000, 0, "d", "", 0});
  t.xattrs.push_back({1, "security.capability", std::string("\x01\x00\x00\x02\x00\x20\x00\x00", 8) + std::string(12, '\0')});
  t.xattrs.push_back({1, "user.empty", ""});
  t.xattrs.push_back({2, "system.posix_acl_default", std::string("\x02\x00\x00\x00\x01\x00\x07\x00", 8)});
  return t;
}

TEST(XattrRecords, MakeVersionTwoAndComeBack) {
  const Trailer t = trailer_with_xattrs();
  for (const int version : {trailer_version_sections, trailer_version_compact}) {
    const std::string bytes = encode_trailer_as(t, version);
    EXPECT_EQ(bytes[4], version);
    const FoundTrailer found = decode_trailer(bytes);
    ASSERT_EQ(found.state, TrailerState::intact) << found.unknown;
    EXPECT_EQ(found.trailer, t);
  }
  // Without attributes, the same trailer has no XATR section.
  Trailer plain = t;
  plain.xattrs.clear();
  EXPECT_EQ(encode_trailer(plain).find("XATR"), std::string::npos);
}

// The body field by field, so that the writer and the reader cannot change
// alike unseen.
TEST(XattrRecords, BodyBytesArePinned) {
  const std::string body = encode_xattr_section({{3, "user.a", "xy"}, {3, "user.b", ""}});
  const std::string expected = std::string("\0\0\0\x02", 4) +                       // count
                               std::string("\0\0\0\x03\x06user.a\0\0\0\x02xy", 17) +  // entry, name, value
                               std::string("\0\0\0\x03\x06user.b\0\0\0\0", 15);
  EXPECT_EQ(body, expected);
}

// Bodies a hostile archive could carry: each refuses the whole trailer, as
// a section of another layout, never read in part.
TEST(XattrRecords, HostileBodiesAreRefused) {
  auto record = [](uint64_t entry, const std::string& name, uint64_t value_size, const std::string& value) {
    std::string r;
    put_number(r, entry, 4);
    put_number(r, name.size(), 1);
    r += name;
    put_number(r, value_size, 4);
    return r + value;
  };
  auto body = [](uint64_t count, const std::string& records) {
    std::string b;
    put_number(b, count, 4);
    return b + records;
  };
  const std::string ok = record(0, "user.a", 1, "v");
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"a count far past the records", body(0xFFFFFFFF, ok)},
      {"a count one past them", body(2, ok)},
      {"an entry past the files and tree entries", body(1, record(3, "user.a", 1, "v"))},
      {"an entry far past them", body(1, record(0xFFFFFFFF, "user.a", 1, "v"))},
      {"an empty name", body(1, record(0, "", 1, "v"))},
      {"a name with ESC", body(1, record(0, "user.\x1b[2J", 1, "v"))},
      {"a name with a line feed", body(1, record(0, "user.a\nb", 1, "v"))},
      {"a name with DEL", body(1, record(0, "user.\x7f", 1, "v"))},
      {"a name with NUL", body(1, record(0, std::string("user.\0x", 7), 1, "v"))},
      {"a value past 64 KiB", body(1, record(0, "user.a", 65537, std::string(65537, 'v')))},
      {"a value longer than the body", body(1, record(0, "user.a", 1000, "v"))},
      {"names out of order", body(2, record(0, "user.b", 1, "v") + record(0, "user.a", 1, "v"))},
      {"a name twice", body(2, ok + ok)},
      {"entries out of order", body(2, record(1, "user.a", 1, "v") + ok)},
      {"a byte after the records", body(1, ok + "x")},
      {"a cut count", std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    std::vector<XattrRecord> records;
    EXPECT_FALSE(decode_xattr_section(c.body, 3, records)) << c.what;
    // In a trailer (two files and one directory), with its checksum holding.
    Trailer t = trailer_with_xattrs();
    t.xattrs = {{0, "user.z", "placeholder"}};
    std::string bytes = encode_trailer_as(t, trailer_version_sections);
    const std::string placeholder = encode_xattr_section(t.xattrs);
    const std::size_t at = bytes.find(placeholder);
    ASSERT_NE(at, std::string::npos);
    std::string length;
    put_number(length, c.body.size(), 4);
    bytes = bytes.substr(0, at - 4) + length + c.body + bytes.substr(at + placeholder.size());
    std::string head = bytes.substr(0, bytes.size() - 20);
    put_number(head, head.size() + 20, 4);
    put_number(head, checksum_of(head.data(), head.size()), 8);
    const FoundTrailer found = decode_trailer(head + std::string(trailer_marker));
    EXPECT_EQ(found.state, TrailerState::unknown_version) << c.what;
    EXPECT_EQ(found.unknown, "with section XATR of another layout") << c.what;
  }
  // Limits met exactly are no hostility: 255 bytes of name, 64 KiB of value.
  std::vector<XattrRecord> records;
  EXPECT_TRUE(decode_xattr_section(body(1, record(2, "user." + std::string(250, 'n'), 65536, std::string(65536, 'v'))),
                                   3, records));
  // A body past the section's limit is refused before it is read.
  EXPECT_FALSE(decode_xattr_section(std::string(max_xattr_section_size + 1, '\0'), 3, records));
}

}  // namespace
}  // namespace kelzo
