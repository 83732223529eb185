// The trailer: checksums kelzo writes after the last byte that a reader of
// the archive layout consumes, so that extraction can tell intact data from
// damage while every such reader still extracts the archive as it is.
//
// Where it sits. At levels 1..9 the coder's final byte is followed by three
// 0xFF bytes written out: exactly what a decoder reads past the end of the
// coded stream (the end of the file enters its window as 0xFF), so any reader
// decodes identically and stops before the trailer. At level 0 the trailer
// follows the last file's bytes directly. A reader finds it from the end of
// the file: the last 20 bytes are its length, its own checksum and a marker.
//
// Layout, version 1. Numbers are unsigned and most significant byte first,
// as everywhere in the archive's binary data; every checksum is XXH64 with
// seed 0 (platform/checksum.h).
//
//   "KZTR"                       4   start tag
//   version                      1   1
//   padding                      1   0xFF bytes between the coded stream and
//                                    the trailer: 3 at levels 1..9, 0 at level 0
//   header length                8   magic line through the 0x1A, in bytes
//   header checksum              8   of those bytes
//   coded length                 8   after the 0x1A through the coder's final
//                                    byte (level 0: through the last file's data)
//   file count                   4   one record per header line, in header order:
//     file checksum              8     of the file's bytes as they were coded
//     permission bits            4     st_mode & 07777 when it was stored
//     modification seconds       8     since 1970, two's complement
//     modification nanoseconds   4
//   dictionary count             2   one record per dictionary file a stored
//                                    text stream uses, in the order first used:
//     name length                1     1..255
//     name                       n     as the stream names it, lower case
//     dictionary checksum        8     of the whole file
//   trailer length               4   start tag through marker
//   trailer checksum             8   of the bytes from start tag through length
//   marker                       8   "KZTRAILR"
//
// Size: 56 bytes plus 24 per file and 9 plus the name length per dictionary,
// and the 3 bytes of padding at levels 1..9.
//
// Version 2: every field of version 1, then, just before the closing fields,
// sections, each telling something version 1 has no field for:
//
//   section count                2   then per section, in ascending tag order:
//     tag                        4     four ASCII letters
//     body length                4     bytes of body that follow
//     body                       n
//
// Version 1 is written whenever no section has anything to say, so an
// archive that needs nothing new stays byte for byte what version 1 made it.
// Sections "OWNR" (owners) and "TREE" (directories and links) have bodies
// that format/tree_records.h describes. Section "XATR", written only when
// a run keeps extended attributes (--xattrs) and an entry has one, holds
// them (format/xattr_records.h has the rules its decoding checks):
//
//   attribute count              4   then per attribute, ascending by entry
//                                    and then by name:
//     entry                      4     as OWNR numbers them: header lines,
//                                      then TREE entries
//     name length, name          1+n   1..255 bytes, no control byte
//     value length, value        4+n   at most 65,536 bytes
//
// A body is at most 64 MiB.
// Section "PIEC": the pieces of files too large for one segment (see
// doc/format.md and format/segments.h). Its body:
//
//   piece count                  4   then per piece in this segment:
//     file index                 4     its header line in this segment, 0-based
//     flags                      1     bit 0: continues the file whose piece
//                                      ended the previous segment; bit 1:
//                                      continued in the next segment
//     offset                     8     where the piece starts in the whole file
//     whole size                 8     the whole file's size
//     name length, name          2+n   the whole file's stored name
//
// Pieces only begin or end a segment: at most two, on lines the trailer has
// records for, in order, bit 0 only on the first line, bit 1 only on the last.
//
// Version 3, compact: the opening fields of version 1 and the closing fields
// as they are, and between them
//
//   file count                   4
//   distinct count               4   then each distinct file checksum once,
//     checksum                   8     in the order first met
//   body length                  4   the compact body's, before coding
//   coded body                   n   up to the closing fields
//
// The body holds every other record in columns (format/compact_records.h),
// coded by format/compact_coder.h; each section of section_kinds
// (trailer.cpp) goes in as its columns when its kind has them, else as its
// version 2 body, after its tag and length. The body's length is capped
// before anything is decoded (compact_body_fits), and a body that does not
// parse, or is not used up exactly, is a damaged trailer; a section part
// that does not parse to its length is one of another layout, as in
// version 2. encode_trailer writes version 1 when no section has anything
// to say, and otherwise the smaller of versions 2 and 3.
//
// A reader refuses a trailer of a version above 3, a section whose tag it
// does not know, sections out of order, a body that does not parse to
// exactly its length, and owners that do not match the files and entries
// (TrailerState::unknown_version): it never reads such a segment as
// something else. The section framing lives once in trailer.cpp; each
// section kind has one encode and one decode function.
//
// Any change to the fields between the start tag and the closing fields
// raises the version; the closing 20 bytes keep their meaning in every
// version, so an older reader can always say that a trailer is there.
// The whole format is written down in doc/format.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/tree_records.h"
#include "format/xattr_records.h"
#include "platform/file.h"

namespace kelzo {

inline constexpr int trailer_version = 1;
// The version with sections.
inline constexpr int trailer_version_sections = 2;
// The compact version, and the newest this reader knows.
inline constexpr int trailer_version_compact = 3;
inline constexpr std::string_view trailer_start_tag = "KZTR";
inline constexpr std::string_view trailer_marker = "KZTRAILR";
// Length, checksum and marker.
inline constexpr int64_t trailer_closing_size = 4 + 8 + 8;
// A trailer without file or dictionary records.
inline constexpr int64_t trailer_fixed_size = 4 + 1 + 1 + 8 + 8 + 8 + 4 + 2 + trailer_closing_size;
inline constexpr int64_t trailer_file_record_size = 8 + 4 + 8 + 4;
// The 0xFF bytes a decoder at levels 1..9 reads past the coder's final byte.
inline constexpr int coded_stream_padding = 3;
inline constexpr int padding_byte = 0xFF;

struct StoredFileRecord {
  uint64_t checksum = 0;
  uint32_t permissions = 0;
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;

  bool operator==(const StoredFileRecord&) const = default;
};

struct DictionaryRecord {
  std::string name;  // 1..255 bytes
  uint64_t checksum = 0;

  bool operator==(const DictionaryRecord&) const = default;
};

// One piece of a file stored across segments (section "PIEC").
struct PieceRecord {
  uint32_t file_index = 0;  // its header line in the segment
  uint8_t flags = 0;        // piece_continues_previous, piece_continued_next
  uint64_t offset = 0;      // in the whole file
  uint64_t whole_size = 0;
  std::string name;         // the whole file's stored name

  bool operator==(const PieceRecord&) const = default;
};
inline constexpr uint8_t piece_continues_previous = 1;
inline constexpr uint8_t piece_continued_next = 2;
inline constexpr std::string_view pieces_tag = "PIEC";

struct Trailer {
  int padding = 0;
  uint64_t header_length = 0;
  uint64_t header_checksum = 0;
  uint64_t coded_length = 0;
  std::vector<StoredFileRecord> files;
  std::vector<DictionaryRecord> dictionaries;
  // Version 2 sections; all empty in a version 1 trailer.
  std::vector<PieceRecord> pieces;
  // Section TREE: directories, symbolic links and hard links.
  std::vector<TreeEntry> tree;
  // Section OWNR: empty, or one record per file, then one per tree entry.
  std::vector<OwnerRecord> owners;
  // Section XATR: extended attributes, by entry as OWNR numbers them.
  std::vector<XattrRecord> xattrs;

  bool operator==(const Trailer&) const = default;

  // The piece record of header line index, or null for a whole file.
  const PieceRecord* piece_of(std::size_t index) const;

  // The record of a dictionary, or null when no stored stream uses it.
  const DictionaryRecord* find_dictionary(const std::string& name) const;
  // Adds a dictionary the first time it is named; a second checksum for the
  // same name is ignored (one run reads each dictionary once).
  void add_dictionary(const std::string& name, uint64_t checksum);
  // Where the trailer begins: after the header, the coded stream and padding.
  uint64_t trailer_offset() const { return header_length + coded_length + static_cast<uint64_t>(padding); }
};

// The trailer's bytes, closing fields included: version 1 when every section
// is empty, otherwise the smaller of versions 2 and 3. Names longer than 255 bytes and more than
// 65,535 dictionaries are not representable; the caller keeps within them
// (the dictionary search finds at most 255 files).
std::string encode_trailer(const Trailer& trailer);
// The bytes of a chosen version that encode_trailer weighs: 2 (sections as
// they are, none when none has anything to say) or 3 (compact; empty when
// its body would be longer than a reader takes); any other version gives
// encode_trailer's choice. For tests and measurements.
std::string encode_trailer_as(const Trailer& trailer, int version);

enum class TrailerState {
  absent,           // no marker at the end: an archive of another writer, or cut short
  intact,           // found, its own checksum holds, and it parses
  damaged,          // a marker (or nearly one) at the end, but the rest does not hold
  unknown_version,  // intact by its own checksum, but of a version, or with a
                    // section, that this reader does not know
};

struct FoundTrailer {
  TrailerState state = TrailerState::absent;
  Trailer trailer;          // meaningful when intact
  int64_t offset = 0;       // where it begins in the archive, when intact
  int version = 0;          // when intact or unknown_version
  // unknown_version: what is not known, after "trailer " ("of version 3",
  // "with section XXXX", "with section PIEC of another layout").
  std::string unknown;
};

// Decodes a complete trailer (its first through last byte).
FoundTrailer decode_trailer(std::string_view bytes);

// Looks for a trailer at the end of archive, whose length is archive_length;
// leaves the stream's position undefined.
FoundTrailer find_trailer(File& archive, int64_t archive_length);

// Whether an archive without a trailer found from its end still ends in what
// looks like the first part of one: its start tag and version within the
// last bytes a trailer of file_count files could take, after from (where the
// coded stream begins). Only a guess, for a reader that cannot know where the
// coded data ends; leaves the stream's position undefined.
bool ends_in_cut_trailer(File& archive, int64_t from, int64_t archive_length, std::size_t file_count);

// The checksum of the archive's first length bytes (its header); leaves the
// stream's position undefined.
uint64_t header_checksum(File& archive, int64_t length);

// How the archive around an intact trailer compares with what it records.
enum class LayoutCheck {
  intact,
  header_damaged,  // the header's length or checksum differs
  truncated,       // less coded data before the trailer than recorded
  longer,          // more coded data than recorded, or padding that is not 0xFF
};

// Compares the archive's header (its bytes up to and including the first
// 0x1A) and the room between header and trailer with what trailer records.
LayoutCheck check_layout(File& archive, const FoundTrailer& found);

// What a run says after "ARCHIVE: " about a layout that is not intact
// (empty for LayoutCheck::intact), and about a trailer whose own checksum
// fails: the same words wherever an archive is checked.
const char* layout_problem_text(LayoutCheck check);
inline constexpr const char* trailer_damaged_text = "trailer damaged (its checksum does not hold)";

}  // namespace kelzo
