// Extended attribute records: the body of the trailer's section "XATR"
// (format/trailer.h frames it), written only when a run is asked to keep
// extended attributes (--xattrs) and some entry has one.
//
//   attribute count              4   then per attribute, in ascending order
//                                    of entry, then of name (bytewise):
//     entry                      4     the entry it belongs to, numbered as
//                                      OWNR numbers them: the header lines in
//                                      header order, then the TREE entries
//     name length                1     1..255
//     name                       n     as the system names it ("user.x",
//                                      "security.capability",
//                                      "system.posix_acl_access"): no byte
//                                      below 0x20, no 0x7F
//     value length               4     0..65,536, the system's limit
//     value                      n     byte for byte (an ACL in the
//                                      system's own binary form)
//
// A body decodes only when it parses exactly to its length, within
// max_xattr_section_size, every name and value within its limits, the
// records in strictly ascending (entry, name) order (so a name comes once
// per entry) and every entry below entry_count. The trailer checks that
// against its files and TREE entries: its TREE row comes before this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelzo {

struct XattrRecord {
  uint32_t entry = 0;
  std::string name;
  std::string value;

  bool operator==(const XattrRecord&) const = default;
};

inline constexpr std::string_view xattr_section_tag = "XATR";
inline constexpr std::size_t max_xattr_name = 255;
inline constexpr std::size_t max_xattr_value = 65536;
// The most one trailer's section holds: far more than the ACLs and
// capabilities of a large tree, and a bound on what a hostile one takes.
inline constexpr std::size_t max_xattr_section_size = std::size_t{64} << 20;
// What one record adds to the body beside its name and value.
inline constexpr std::size_t xattr_record_overhead = 4 + 1 + 4;

// Whether a name may be recorded: 1..255 bytes, none of them a control.
bool valid_xattr_name(std::string_view name);

// The body of records, which the caller keeps sorted, valid and within
// max_xattr_section_size.
std::string encode_xattr_section(const std::vector<XattrRecord>& records);

// False when the body is not one as described above; records is then
// unspecified.
bool decode_xattr_section(std::string_view body, std::size_t entry_count, std::vector<XattrRecord>& records);

}  // namespace kelzo
