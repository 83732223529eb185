// The records of trailer version 3 in columns, for the compact coder
// (format/compact_coder.h): all of one field of the records, then all of the
// next, so that like follows like. format/trailer.h frames them; the rules a
// reader holds them to are those of the version 2 bodies
// (format/tree_records.h), and each get_ function returns false for what
// does not hold.
//
//   file records (each distinct checksum stays outside, 8 bytes):
//     checksum                   per file, 0 for the next checksum outside,
//                                or d for the one met d distinct checksums
//                                back (1: the last one met)
//     permission bits            per file, a number
//     modification seconds       per file, signed, less the previous file's
//     modification nanoseconds   per file, a number
//   dictionaries                 a count, then per dictionary its name
//                                (counted, 1..255 bytes) and its checksum
//                                (8 bytes, most significant first)
//   TREE                         the entry count, then per entry its type;
//                                its permission bits; its seconds (signed,
//                                less the previous entry's); its nanoseconds;
//                                the bytes its name shares with the previous
//                                entry's; the length of the rest; the rests
//                                of all names; per entry with a target, the
//                                bytes it shares with the previous target
//                                and the length of its rest; the rests of
//                                all targets; per device, its number
//   OWNR                         the pair count, per pair user id, group id,
//                                user name and group name (counted); the
//                                entry count, then per entry its pair's index
//
// Counts are checked against the body left before anything is made of them.
#pragma once

#include <vector>

#include "format/compact_coder.h"
#include "format/trailer.h"
#include "format/tree_records.h"

namespace kelzo {

// Adds to distinct each checksum the first time it is met; the trailer keeps
// them outside the body.
void put_file_columns(const std::vector<StoredFileRecord>& files, CompactWriter& out,
                      std::vector<uint64_t>& distinct);
// Makes count records, every checksum of distinct used.
bool get_file_columns(CompactReader& in, uint64_t count, const std::vector<uint64_t>& distinct,
                      std::vector<StoredFileRecord>& files);

void put_dictionaries(const std::vector<DictionaryRecord>& dictionaries, CompactWriter& out);
bool get_dictionaries(CompactReader& in, std::vector<DictionaryRecord>& dictionaries);

void put_tree_columns(const std::vector<TreeEntry>& entries, CompactWriter& out);
bool get_tree_columns(CompactReader& in, std::vector<TreeEntry>& entries);

void put_owner_columns(const std::vector<OwnerRecord>& owners, CompactWriter& out);
bool get_owner_columns(CompactReader& in, std::vector<OwnerRecord>& owners);

// The fields of the body (format/compact_coder.h): what the model tells
// apart. A reader reads each byte as the field the writer gave it.
enum CompactField : int {
  compact_count_field = 0,  // counts and the lengths of the sections' parts
  file_checksum = 1,
  file_permissions = 2,
  file_seconds = 3,
  file_nanoseconds = 4,
  entry_type = 5,
  entry_permissions = 6,
  entry_seconds = 7,
  entry_nanoseconds = 8,
  name_lengths = 9,  // the bytes shared and the rest's length, one after the other
  name_bytes = 10,
  target_lengths = 11,
  target_bytes = 12,
  owner_index = 13,
  compact_tables = 14,       // owner pairs, dictionaries, device numbers
  compact_plain_field = 15,  // tags and the bodies kept as in version 2
};

}  // namespace kelzo
