// Tree records: what a trailer keeps of a directory tree beyond its regular
// files, in two sections of trailer version 2 (format/trailer.h frames them;
// this unit encodes and decodes their bodies; version 3 holds the same
// records in columns, format/compact_records.h). A reader of the archive layout
// never sees them: the header lists the regular files only.
//
// Section "TREE", the tree entries, in the order a walk met them (byte order
// of their names):
//
//   entry count                  4   then per entry:
//     type                       1     1 directory, 2 symbolic link, 3 hard link,
//                                      4 FIFO, 5 character device, 6 block
//                                      device, 7 copy (a regular file whose
//                                      bytes are those of a stored file)
//     permission bits            4     st_mode & 07777 (a link's own, unused)
//     modification seconds       8     since 1970, two's complement
//     modification nanoseconds   4
//     name shared                2     bytes the stored name shares with the
//                                      previous entry's (0 for the first)
//     name rest length           2     then the rest of the stored name (the
//     name rest                  n     rules of a header name: relative, no
//                                      ".." part)
//     target length              2     then, for a symbolic link, its target
//     target                     n     byte for byte; for a hard link, the
//                                      stored name of the header's file it is
//                                      another name of; for a copy, the stored
//                                      name of the file whose bytes it repeats;
//                                      empty for a directory, a FIFO or a device
//     device number              8     only for a character or block device:
//                                      its st_rdev
//
// Section "OWNR", the owner and group of every stored entry:
//
//   owner count                  2   distinct (user, group) pairs, then per pair:
//     user id                    4
//     group id                   4
//     user name length           1     then the user's name, empty when the
//     user name                  n     id had no name where it was stored
//     group name length          1
//     group name                 n
//   entry count                  4   one per header line in header order, then
//                                    one per TREE entry in its order:
//     owner index                2     into the pairs above
//
// Numbers are unsigned, most significant byte first. A body decodes only
// when it parses exactly to its length, every type is known, every name is
// non-empty and shares no more than the previous name has, and every index
// is in range; the entry count of OWNR must equal the
// trailer's file count plus its TREE entries (owners_agree).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelzo {

enum class TreeEntryType : uint8_t {
  directory = 1,
  symbolic_link = 2,
  hard_link = 3,
  fifo = 4,
  character_device = 5,
  block_device = 6,
  copy = 7,
};

// Whether entries of this type name a stored file or link target in target.
constexpr bool has_target(TreeEntryType t) {
  return t == TreeEntryType::symbolic_link || t == TreeEntryType::hard_link || t == TreeEntryType::copy;
}
constexpr bool is_device(TreeEntryType t) {
  return t == TreeEntryType::character_device || t == TreeEntryType::block_device;
}

struct TreeEntry {
  TreeEntryType type = TreeEntryType::directory;
  uint32_t permissions = 0;
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  std::string name;
  std::string target;  // symbolic link: its target; hard link, copy: the stored file's name
  uint64_t device = 0; // a character or block device: its st_rdev; 0 otherwise

  bool operator==(const TreeEntry&) const = default;
};

struct OwnerRecord {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string user;   // empty: the id had no name
  std::string group;

  bool operator==(const OwnerRecord&) const = default;
};

inline constexpr std::string_view tree_section_tag = "TREE";
inline constexpr std::string_view owner_section_tag = "OWNR";
// The most distinct (user, group) pairs an owner section numbers.
inline constexpr std::size_t max_owner_pairs = 65535;

// The bodies. Names and targets are at most 65,535 bytes, owner names at most
// 255 and the distinct owner pairs at most max_owner_pairs: the caller keeps
// within them (creation refuses longer names and records no owners past the
// pairs' limit; longer owner names are cut).
std::string encode_tree_section(const std::vector<TreeEntry>& entries);
std::string encode_owner_section(const std::vector<OwnerRecord>& owners);

// False when the body does not parse exactly; entries/owners are then unspecified.
bool decode_tree_section(std::string_view body, std::vector<TreeEntry>& entries);
bool decode_owner_section(std::string_view body, std::vector<OwnerRecord>& owners);

// Whether owners (when there are any) give one record per file and tree entry.
bool owners_agree(std::size_t file_count, std::size_t tree_count, const std::vector<OwnerRecord>& owners);

}  // namespace kelzo
