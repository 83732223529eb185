/*
 * Splits an archive into its segments by walking back from the end, without decoding. Each step
 * asks whether an intact segment ends at the current position; if not, a backward search finds the
 * nearest earlier position where one does, and the bytes between become a segment that is not
 * intact. The start of each extent is the end for the next step, so the extents cover the archive
 * without gaps. Reading a segment's contents then needs its extent, for the piece names in the
 * trailer.
 */
#include "format/segments.h"

#include <algorithm>

#include "platform/checksum.h"

namespace kelzo {

namespace {

// The trailer that ends at end when it is intact, its segment fits in
// [0, end) and the header it records is there, at the segment's start (a
// header that was changed moves where the segment would start); its
// segment's length in *length.
bool intact_segment_at(File& archive, int64_t end, Trailer& trailer, int64_t& length) {
  const FoundTrailer found = find_trailer(archive, end);
  if (found.state != TrailerState::intact) return false;
  const uint64_t before = found.trailer.trailer_offset();
  const uint64_t trailer_length = static_cast<uint64_t>(end - found.offset);
  // The first test also keeps the sum in the second from wrapping, as the recorded lengths can be
  // any 64-bit value. With end 1000, the trailer at 900 and 300 recorded bytes before it, the
  // length is 400 and the segment starts at 600.
  if (before > static_cast<uint64_t>(found.offset) || before + trailer_length > static_cast<uint64_t>(end))
    return false;
  length = static_cast<int64_t>(before + trailer_length);
  archive.seek(end - length);
  Checksum sum;
  char block[65536];
  for (uint64_t left = found.trailer.header_length; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, sizeof block));
    if (archive.read(block, n) != n) return false;
    sum.add(block, n);
    left -= n;
  }
  if (sum.value() != found.trailer.header_checksum) return false;
  trailer = found.trailer;
  return true;
}

// Searches back from end for the end of an intact trailer whose segment
// fits; returns that end, or -1.
int64_t search_back(File& archive, int64_t end) {
  constexpr int64_t block = 1 << 20;
  const int64_t marker_size = static_cast<int64_t>(trailer_marker.size());
  std::string bytes;
  // Successive windows overlap by the marker's size, so a marker across a window's edge is whole
  // in the next one. Starting at end - 1 leaves out the trailer ending at end, which the caller
  // has already tried.
  for (int64_t hi = end - 1; hi >= marker_size; hi -= block - marker_size) {
    const int64_t lo = std::max<int64_t>(0, hi - block);
    bytes.assign(static_cast<std::size_t>(hi - lo), '\0');
    archive.seek(lo);
    if (archive.read(bytes.data(), bytes.size()) != bytes.size()) return -1;
    // The last marker is tried first, which keeps the damaged stretch as short as possible. At 0
    // the search must stop, since at - 1 would wrap round and search the whole window again.
    for (std::size_t at = bytes.rfind(trailer_marker); at != std::string::npos;
         at = at == 0 ? std::string::npos : bytes.rfind(trailer_marker, at - 1)) {
      const int64_t trailer_end = lo + static_cast<int64_t>(at) + marker_size;
      Trailer trailer;
      int64_t length = 0;
      if (trailer_end < end && intact_segment_at(archive, trailer_end, trailer, length))
        return trailer_end;
    }
    if (lo == 0) break;
  }
  return -1;
}

}  // namespace

std::vector<SegmentExtent> find_segments(File& archive, int64_t archive_length) {
  std::vector<SegmentExtent> found;  // from the last
  int64_t end = archive_length;
  while (end > 0) {
    SegmentExtent extent;
    int64_t length = 0;
    if (intact_segment_at(archive, end, extent.trailer, length)) {
      extent.intact = true;
      extent.end_state = TrailerState::intact;
      extent.start = end - length;
      extent.length = length;
    } else {
      extent.end_state = find_trailer(archive, end).state;
      const int64_t before = search_back(archive, end);
      extent.start = before < 0 ? 0 : before;
      extent.length = end - extent.start;
      extent.trailer = Trailer{};
    }
    // Both branches give a start below end, so the walk always finishes.
    end = extent.start;
    found.push_back(std::move(extent));
  }
  if (found.empty()) found.push_back(SegmentExtent{});
  std::reverse(found.begin(), found.end());
  return found;
}

std::string segment_label(const std::string& archive_name, std::size_t k, std::size_t n) {
  return archive_name + " (segment " + std::to_string(k) + " of " + std::to_string(n) + ")";
}

std::string piece_name(const std::string& name, int k) {
  return name + ".kelzo-piece-" + std::to_string(k);
}

SegmentContents read_segment_contents(File& segment, const SegmentExtent& extent) {
  SegmentContents contents;
  segment.rewind();
  std::string line;
  if (!read_line(segment, line) || !is_magic_line(line)) return contents;
  contents.level = level_of_magic_line(line);
  const int64_t header_pos = segment.tell();
  if (!skip_header(segment)) return contents;
  // The first pass only proved that the header has an end; the list is read again from just after
  // the magic line.
  segment.seek(header_pos);
  contents.entries = read_file_list(segment, &contents.cut, &contents.list_cut);
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    // Pieces are looked up by header line index, so real_names stays parallel to entries.
    const PieceRecord* piece = extent.intact ? extent.trailer.piece_of(i) : nullptr;
    contents.real_names.push_back(piece != nullptr ? piece->name : contents.entries[i].name);
  }
  contents.ok = true;
  return contents;
}

}  // namespace kelzo
