#include "format/trailer.h"

#include <algorithm>
#include <bit>
#include <string>

#include "format/byte_fields.h"
#include "format/compact_coder.h"
#include "format/compact_records.h"
#include "format/layout.h"
#include "platform/checksum.h"

namespace kelzo {

namespace {

// Bits in which the archive's last 8 bytes differ from the marker: a marker
// a bit or two off is a damaged trailer, not the end of someone else's data.
int marker_distance(std::string_view tail) {
  int bits = 0;
  for (std::size_t i = 0; i < trailer_marker.size(); ++i)
    bits += std::popcount(static_cast<unsigned>(static_cast<unsigned char>(tail[i]) ^
                                                static_cast<unsigned char>(trailer_marker[i])));
  return bits;
}
constexpr int marker_tolerance_bits = 4;

// Whether the closing fields end in the marker. When they do not, found.state
// says what that means: no trailer, or a damaged one when the marker is only
// a few bits off.
bool ends_in_marker(std::string_view closing, FoundTrailer& found) {
  const std::string_view marker = closing.substr(closing.size() - trailer_marker.size());
  if (marker == trailer_marker) return true;
  if (marker_distance(marker) <= marker_tolerance_bits) found.state = TrailerState::damaged;
  return false;
}

// ---- Sections ----------------------------------------------------------------

// Section "PIEC": the trailer's pieces (empty: nothing to say).
std::string encode_pieces(const Trailer& t) {
  const std::vector<PieceRecord>& pieces = t.pieces;
  std::string body;
  if (pieces.empty()) return body;
  put_number(body, pieces.size(), 4);
  for (const PieceRecord& p : pieces) {
    put_number(body, p.file_index, 4);
    put_number(body, p.flags, 1);
    put_number(body, p.offset, 8);
    put_number(body, p.whole_size, 8);
    put_number(body, p.name.size(), 2);
    body += p.name;
  }
  return body;
}

// Pieces can only begin or end a segment: at most two, on header lines the
// trailer has records for, in order, bit 0 only on the first line and bit 1
// only on the last.
bool pieces_fit(const std::vector<PieceRecord>& pieces, std::size_t file_count) {
  if (pieces.size() > 2) return false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const PieceRecord& p = pieces[i];
    if (p.file_index >= file_count || (i > 0 && p.file_index <= pieces[i - 1].file_index)) return false;
    if ((p.flags & piece_continues_previous) != 0 && p.file_index != 0) return false;
    if ((p.flags & piece_continued_next) != 0 && p.file_index + 1 != file_count) return false;
  }
  return true;
}

// Reads a PIEC body into t, whose file records are read already.
bool decode_pieces(std::string_view body, Trailer& t) {
  std::vector<PieceRecord>& pieces = t.pieces;
  FieldReader in(body);
  const uint64_t count = in.number(4);
  for (uint64_t i = 0; in.ok() && i < count; ++i) {
    PieceRecord p;
    p.file_index = static_cast<uint32_t>(in.number(4));
    p.flags = static_cast<uint8_t>(in.number(1));
    p.offset = in.number(8);
    p.whole_size = in.number(8);
    p.name = std::string(in.text(static_cast<std::size_t>(in.number(2))));
    if ((p.flags & ~(piece_continues_previous | piece_continued_next)) != 0) return false;
    pieces.push_back(std::move(p));
  }
  return in.ok() && in.position() == body.size() && pieces_fit(pieces, t.files.size());
}

// Every section kind this reader knows, in ascending tag order: its encode
// (an empty body says nothing, and the section is left out) and its decode
// (false for a body that does not parse to exactly its length). A new kind
// is one more row and its two functions.
struct SectionKind {
  std::string_view tag;
  std::string (*encode)(const Trailer&);
  bool (*decode)(std::string_view body, Trailer&);
  // Version 3: the section in columns (format/compact_records.h), for a kind
  // that has them; a kind without goes into version 3 as its version 2 body.
  void (*encode_compact)(const Trailer&, CompactWriter&) = nullptr;
  bool (*decode_compact)(CompactReader&, Trailer&) = nullptr;
};
// Sections OWNR and TREE: owners, and directories and links
// (format/tree_records.h holds their bodies).
std::string encode_owners(const Trailer& t) { return t.owners.empty() ? "" : encode_owner_section(t.owners); }
bool decode_owners(std::string_view body, Trailer& t) { return decode_owner_section(body, t.owners); }
std::string encode_tree(const Trailer& t) { return t.tree.empty() ? "" : encode_tree_section(t.tree); }
bool decode_tree(std::string_view body, Trailer& t) { return decode_tree_section(body, t.tree); }
// Section XATR: extended attributes (format/xattr_records.h), of the entries
// the rows above have read.
std::string encode_xattrs(const Trailer& t) { return t.xattrs.empty() ? "" : encode_xattr_section(t.xattrs); }
bool decode_xattrs(std::string_view body, Trailer& t) {
  return decode_xattr_section(body, t.files.size() + t.tree.size(), t.xattrs);
}
void encode_owners_compact(const Trailer& t, CompactWriter& out) { put_owner_columns(t.owners, out); }
bool decode_owners_compact(CompactReader& in, Trailer& t) { return get_owner_columns(in, t.owners); }
void encode_tree_compact(const Trailer& t, CompactWriter& out) { put_tree_columns(t.tree, out); }
bool decode_tree_compact(CompactReader& in, Trailer& t) { return get_tree_columns(in, t.tree); }

constexpr SectionKind section_kinds[] = {
    {owner_section_tag, encode_owners, decode_owners, encode_owners_compact, decode_owners_compact},
    {pieces_tag, encode_pieces, decode_pieces},
    {tree_section_tag, encode_tree, decode_tree, encode_tree_compact, decode_tree_compact},
    {xattr_section_tag, encode_xattrs, decode_xattrs},
};

const SectionKind* kind_of(std::string_view tag) {
  for (const SectionKind& k : section_kinds)
    if (k.tag == tag) return &k;
  return nullptr;
}

// The kind of the section tagged tag, which follows the one tagged previous
// (empty for the first); null, with found.unknown said, for a tag out of
// order or one this reader does not know.
const SectionKind* next_kind(const std::string& tag, std::string& previous, FoundTrailer& found) {
  if (!previous.empty() && tag <= previous) {
    found.unknown = "with its sections out of order";
    return nullptr;
  }
  previous = tag;
  const SectionKind* kind = kind_of(tag);
  if (kind == nullptr) found.unknown = "with section " + tag;
  return kind;
}

struct Section {
  const SectionKind* kind;
  std::string body;
};

// The sections a trailer has something to say in, in ascending tag order.
std::vector<Section> sections_of(const Trailer& t) {
  std::vector<Section> sections;
  for (const SectionKind& kind : section_kinds) {
    std::string body = kind.encode(t);
    if (!body.empty()) sections.push_back({&kind, std::move(body)});
  }
  return sections;
}

// Reads the sections into t; false, with found.unknown said, for a tag this
// reader does not know or a body that does not parse to its length.
bool read_sections(FieldReader& in, Trailer& t, FoundTrailer& found) {
  const uint64_t count = in.number(2);
  std::string previous;
  for (uint64_t i = 0; in.ok() && i < count; ++i) {
    const std::string tag(in.text(4));
    const uint64_t length = in.number(4);
    const std::string_view body = in.text(static_cast<std::size_t>(length));
    if (!in.ok()) return true;  // cut: the caller finds the reader failed
    const SectionKind* kind = next_kind(tag, previous, found);
    if (kind == nullptr) return false;
    if (!kind->decode(body, t)) {
      found.unknown = "with section " + tag + " of another layout";
      return false;
    }
  }
  if (in.ok() && !owners_agree(t.files.size(), t.tree.size(), t.owners)) {
    found.unknown = "with owners that do not match its files";
    return false;
  }
  return true;
}

// Version 3's sections, as read_sections reads version 2's: each a tag, the
// length of its part of the body and that part, in columns for a kind that
// has them and as its version 2 body otherwise. False, with found.unknown
// said, for what read_sections refuses; a body cut short is left for the
// caller to find (the reader fails).
bool read_compact_sections(CompactReader& in, Trailer& t, FoundTrailer& found) {
  const uint64_t count = in.number(compact_count_field);
  std::string previous;
  for (uint64_t i = 0; in.ok() && i < count; ++i) {
    const std::string tag = in.text(compact_plain_field, 4);
    const uint64_t length = in.number(compact_count_field);
    if (!in.ok() || length > in.left()) {
      in.fail();
      return true;
    }
    const SectionKind* kind = next_kind(tag, previous, found);
    if (kind == nullptr) return false;
    const std::size_t end = in.narrow(static_cast<std::size_t>(length));
    bool parsed = false;
    if (kind->decode_compact != nullptr) {
      parsed = kind->decode_compact(in, t) && in.ok() && in.left() == 0;
    } else {
      const std::string body = in.text(compact_plain_field, static_cast<std::size_t>(length));
      parsed = in.ok() && kind->decode(body, t);
    }
    if (!parsed) {
      found.unknown = "with section " + tag + " of another layout";
      return false;
    }
    in.widen(end);
  }
  if (in.ok() && !owners_agree(t.files.size(), t.tree.size(), t.owners)) {
    found.unknown = "with owners that do not match its files";
    return false;
  }
  return true;
}

// The fields every version opens with.
std::string opening(const Trailer& t, int version) {
  std::string out(trailer_start_tag);
  put_number(out, static_cast<uint64_t>(version), 1);
  put_number(out, static_cast<uint64_t>(t.padding), 1);
  put_number(out, t.header_length, 8);
  put_number(out, t.header_checksum, 8);
  put_number(out, t.coded_length, 8);
  return out;
}

// The closing fields after out's bytes: length, own checksum, marker.
std::string closed(std::string out) {
  put_number(out, out.size() + trailer_closing_size, 4);
  put_number(out, checksum_of(out.data(), out.size()), 8);
  out += trailer_marker;
  return out;
}

// Versions 1 and 2: the records as they are, then the sections (version 2).
std::string encode_plain(const Trailer& t, const std::vector<Section>& sections, int version) {
  std::string out = opening(t, version);
  put_number(out, t.files.size(), 4);
  for (const StoredFileRecord& f : t.files) {
    put_number(out, f.checksum, 8);
    put_number(out, f.permissions, 4);
    put_number(out, static_cast<uint64_t>(f.mtime_seconds), 8);
    put_number(out, f.mtime_nanoseconds, 4);
  }
  put_number(out, t.dictionaries.size(), 2);
  for (const DictionaryRecord& d : t.dictionaries) {
    put_number(out, d.name.size(), 1);
    out += d.name;
    put_number(out, d.checksum, 8);
  }
  if (version == trailer_version_sections) {
    put_number(out, sections.size(), 2);
    for (const Section& section : sections) {
      out += section.kind->tag;
      put_number(out, section.body.size(), 4);
      out += section.body;
    }
  }
  return closed(std::move(out));
}

// Version 3: the checksums, then everything else in the compact body; empty
// when the body is too long for a reader to take.
std::string encode_compact(const Trailer& t, const std::vector<Section>& sections) {
  CompactWriter body;
  std::vector<uint64_t> distinct;
  put_file_columns(t.files, body, distinct);
  put_dictionaries(t.dictionaries, body);
  body.number(compact_count_field, sections.size());
  for (const Section& section : sections) {
    body.text(compact_plain_field, section.kind->tag);
    CompactWriter part;
    if (section.kind->encode_compact != nullptr) section.kind->encode_compact(t, part);
    else part.text(compact_plain_field, section.body);
    body.number(compact_count_field, part.size());
    body.append(part);
  }
  const std::string coded = body.coded();
  if (body.size() > 0xFFFFFFFFu || !compact_body_fits(body.size(), coded.size())) return {};
  std::string out = opening(t, trailer_version_compact);
  put_number(out, t.files.size(), 4);
  put_number(out, distinct.size(), 4);
  for (const uint64_t checksum : distinct) put_number(out, checksum, 8);
  put_number(out, body.size(), 4);
  out += coded;
  return closed(std::move(out));
}

// Reads version 3 after the opening fields into found. False, with
// found.unknown said, for a section read_compact_sections refuses; true
// otherwise, found.state intact when everything held.
bool read_compact(FieldReader& in, FoundTrailer& found) {
  Trailer& t = found.trailer;
  const uint64_t file_count = in.number(4);
  const uint64_t distinct_count = in.number(4);
  if (!in.ok() || distinct_count > file_count || distinct_count > in.left() / 8) return true;
  std::vector<uint64_t> distinct(static_cast<std::size_t>(distinct_count));
  for (uint64_t& checksum : distinct) checksum = in.number(8);
  const uint64_t body_length = in.number(4);
  const std::string_view coded = in.text(in.left());
  if (!in.ok() || !compact_body_fits(static_cast<std::size_t>(body_length), coded.size())) return true;
  CompactReader body(coded, static_cast<std::size_t>(body_length));
  if (!get_file_columns(body, file_count, distinct, t.files) || !get_dictionaries(body, t.dictionaries))
    return true;
  if (!read_compact_sections(body, t, found)) return false;
  if (body.done()) found.state = TrailerState::intact;
  return true;
}

bool read_at(File& archive, int64_t offset, std::string& bytes, std::size_t n) {
  bytes.assign(n, '\0');
  archive.seek(offset);
  return archive.read(bytes.data(), n) == n;
}

}  // namespace

const DictionaryRecord* Trailer::find_dictionary(const std::string& name) const {
  for (const DictionaryRecord& d : dictionaries)
    if (d.name == name) return &d;
  return nullptr;
}

const PieceRecord* Trailer::piece_of(std::size_t index) const {
  for (const PieceRecord& p : pieces)
    if (p.file_index == index) return &p;
  return nullptr;
}

void Trailer::add_dictionary(const std::string& name, uint64_t checksum) {
  if (find_dictionary(name) == nullptr) dictionaries.push_back({name, checksum});
}


std::string encode_trailer(const Trailer& t) {
  const std::vector<Section> sections = sections_of(t);
  if (sections.empty()) return encode_plain(t, sections, trailer_version);
  std::string plain = encode_plain(t, sections, trailer_version_sections);
  std::string compact = encode_compact(t, sections);
  return !compact.empty() && compact.size() < plain.size() ? compact : plain;
}

std::string encode_trailer_as(const Trailer& t, int version) {
  const std::vector<Section> sections = sections_of(t);
  if (version == trailer_version_sections) return encode_plain(t, sections, version);
  if (version == trailer_version_compact) return encode_compact(t, sections);
  return encode_trailer(t);
}

FoundTrailer decode_trailer(std::string_view bytes) {
  FoundTrailer found;
  if (bytes.size() < static_cast<std::size_t>(trailer_closing_size)) return found;
  const std::string_view closing = bytes.substr(bytes.size() - trailer_closing_size);
  if (!ends_in_marker(closing, found)) return found;
  found.state = TrailerState::damaged;
  FieldReader close_reader(closing);
  const uint64_t length = close_reader.number(4);
  const uint64_t own_checksum = close_reader.number(8);
  if (length != bytes.size() || length < static_cast<uint64_t>(trailer_fixed_size)) return found;
  const std::string_view body = bytes.substr(0, bytes.size() - 16);  // start tag through length
  if (checksum_of(body.data(), body.size()) != own_checksum) return found;

  FieldReader in(bytes.substr(0, bytes.size() - trailer_closing_size));
  if (in.text(trailer_start_tag.size()) != trailer_start_tag) return found;
  found.version = static_cast<int>(in.number(1));
  if (found.version != trailer_version && found.version != trailer_version_sections &&
      found.version != trailer_version_compact) {
    found.state = TrailerState::unknown_version;
    found.unknown = "of version " + std::to_string(found.version);
    return found;
  }
  Trailer& t = found.trailer;
  t.padding = static_cast<int>(in.number(1));
  t.header_length = in.number(8);
  t.header_checksum = in.number(8);
  t.coded_length = in.number(8);
  if (found.version == trailer_version_compact) {
    if (!read_compact(in, found)) {
      found.state = TrailerState::unknown_version;
      found.trailer = Trailer{};
    } else if (found.state != TrailerState::intact) {
      found.trailer = Trailer{};
    }
    return found;
  }
  const uint64_t file_count = in.number(4);
  if (!in.ok() || file_count > (bytes.size() / trailer_file_record_size)) return found;
  t.files.resize(file_count);
  for (StoredFileRecord& f : t.files) {
    f.checksum = in.number(8);
    f.permissions = static_cast<uint32_t>(in.number(4));
    f.mtime_seconds = static_cast<int64_t>(in.number(8));
    f.mtime_nanoseconds = static_cast<uint32_t>(in.number(4));
  }
  const uint64_t dictionary_count = in.number(2);
  for (uint64_t i = 0; in.ok() && i < dictionary_count; ++i) {
    DictionaryRecord d;
    const std::size_t n = static_cast<std::size_t>(in.number(1));
    d.name = std::string(in.text(n));
    d.checksum = in.number(8);
    if (n == 0) return found;
    t.dictionaries.push_back(std::move(d));
  }
  if (found.version == trailer_version_sections && in.ok() && !read_sections(in, t, found)) {
    found.state = TrailerState::unknown_version;
    found.trailer = Trailer{};
    return found;
  }
  // Every byte accounted for: a length that disagrees with the counts is damage.
  if (!in.ok() || in.position() + trailer_closing_size != bytes.size()) return found;
  found.state = TrailerState::intact;
  return found;
}

FoundTrailer find_trailer(File& archive, int64_t archive_length) {
  FoundTrailer found;
  if (archive_length < trailer_closing_size) return found;
  std::string closing;
  if (!read_at(archive, archive_length - trailer_closing_size, closing, trailer_closing_size)) return found;
  if (!ends_in_marker(closing, found)) return found;
  FieldReader close_reader(closing);
  const int64_t length = static_cast<int64_t>(close_reader.number(4));
  std::string bytes;
  if (length < trailer_fixed_size || length > archive_length ||
      !read_at(archive, archive_length - length, bytes, static_cast<std::size_t>(length))) {
    found.state = TrailerState::damaged;
    return found;
  }
  found = decode_trailer(bytes);
  found.offset = archive_length - length;
  return found;
}

bool ends_in_cut_trailer(File& archive, int64_t from, int64_t archive_length, std::size_t file_count) {
  // Room for the file records and a few dictionary records.
  constexpr int64_t dictionary_room = 4096;
  const int64_t room = trailer_fixed_size + trailer_file_record_size * static_cast<int64_t>(file_count) +
                       dictionary_room;
  const int64_t start = std::max(from, archive_length - room);
  if (start >= archive_length) return false;
  std::string tail;
  if (!read_at(archive, start, tail, static_cast<std::size_t>(archive_length - start))) return false;
  for (const int version : {trailer_version, trailer_version_sections, trailer_version_compact}) {
    std::string opening(trailer_start_tag);
    opening += static_cast<char>(version);
    if (tail.find(opening) != std::string::npos) return true;
  }
  return false;
}

uint64_t header_checksum(File& archive, int64_t length) {
  archive.seek(0);
  Checksum sum;
  for (int64_t i = 0; i < length; ++i) sum.add(archive.get());
  return sum.value();
}

LayoutCheck check_layout(File& archive, const FoundTrailer& found) {
  const Trailer& t = found.trailer;
  // The header ends at its first 0x1A; it must end where recorded and hash
  // to the recorded value.
  archive.seek(0);
  Checksum sum;
  uint64_t length = 0;
  for (;;) {
    const int c = archive.get();
    if (c < 0) return LayoutCheck::header_damaged;
    sum.add(c);
    ++length;
    if (c == header_end) break;
    if (length >= t.header_length) return LayoutCheck::header_damaged;
  }
  if (length != t.header_length || sum.value() != t.header_checksum) return LayoutCheck::header_damaged;

  const uint64_t offset = static_cast<uint64_t>(found.offset);
  if (offset < t.trailer_offset()) return LayoutCheck::truncated;
  if (offset > t.trailer_offset()) return LayoutCheck::longer;
  archive.seek(static_cast<int64_t>(offset) - t.padding);
  for (int i = 0; i < t.padding; ++i)
    if (archive.get() != padding_byte) return LayoutCheck::longer;
  return LayoutCheck::intact;
}

const char* layout_problem_text(LayoutCheck check) {
  switch (check) {
    case LayoutCheck::intact:
      break;
    case LayoutCheck::header_damaged:
      return "header damaged (its checksum does not hold)";
    case LayoutCheck::truncated:
      return "archive is truncated (it holds less coded data than its trailer records)";
    case LayoutCheck::longer:
      return "archive damaged (it holds more coded data than its trailer records)";
  }
  return "";
}

}  // namespace kelzo
