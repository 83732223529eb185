// What an archive holds, from its headers and trailers alone, as -l lists
// it and the library's Reader::entries gives it: one row per stored name
// (a file in pieces once, under its whole name and size, with its first
// piece's record), then one per tree entry of the trailer that records the
// tree (the last intact one that does, as extraction takes it).
//
// A name stored again in a later intact segment (an append) is one row, at
// its last copy's place, with the number of copies. A segment whose header
// does not read, and the unfinished end an append leaves (no trailer at
// all after the first segment), give no rows. A tree entry that is a copy
// (a regular file whose bytes repeat a stored file) is a file row with the
// size of the file it repeats. Names an --exclude pattern matches are left
// out, and so is what lies below them, as extraction leaves them out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/segments.h"
#include "format/trailer.h"

namespace kelzo {

struct StoredEntry {
  enum class Kind { file, directory, symbolic_link, hard_link, fifo, character_device, block_device };
  Kind kind = Kind::file;
  std::string name;
  int64_t size = 0;            // a file's (whole) size; 0 for the other kinds
  bool has_record = false;     // permissions and time are a trailer's record of them
  uint32_t permissions = 0;
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  bool has_owner = false;
  OwnerRecord owner;
  std::string target;          // a link's target, or the stored file a copy repeats
  uint64_t device = 0;         // a device's number (st_rdev)
  int copies = 1;              // how often the name is stored (the last copy wins)
  std::size_t segment = 0;     // where its (last) copy is stored
};

// Whether segment k of extents cannot be trusted: no trailer, or a damaged
// one, where a trailer should be (a leading segment without any trailer is
// another writer's archive, which can).
bool segment_untrusted(const std::vector<SegmentExtent>& extents, std::size_t k);
// Whether segment k is the unfinished end an append leaves: the last of
// several, with no trailer at all.
bool segment_unfinished(const std::vector<SegmentExtent>& extents, std::size_t k);

// The rows of tree entries that trailer records, less those excludes leave
// out; file_sizes (stored name: size) gives a copy its size.
std::vector<StoredEntry> tree_rows(const Trailer& trailer, const std::vector<std::string>& excludes,
                                   const std::map<std::string, int64_t>& file_sizes);

// The rows of an archive of one or several segments (contents[k] is what
// segment k's header lists), the files first, then the tree entries.
std::vector<StoredEntry> stored_entries(const std::vector<SegmentExtent>& extents,
                                        const std::vector<SegmentContents>& contents,
                                        const std::vector<std::string>& excludes);

}  // namespace kelzo
