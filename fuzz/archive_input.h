// The archive an input of the extraction and listing targets stands for.
//
// A level digit above 4 is read as 4 (the larger levels only size the
// tables up). For extraction, inputs whose header claims more than
// max_claimed_bytes in all are skipped: extraction stops a damaged stream
// soon after it runs out, but a few hundred intact bytes can decode to
// megabytes, which at level 4 cost seconds per run and find nothing new
// (tests/files/bad holds the archives that claim 2 GB).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/layout.h"
#include "format/segments.h"
#include "format/trailer.h"
#include "platform/file.h"

namespace kelzo::fuzz {

inline constexpr int64_t max_claimed_bytes = 1 << 20;

// Reads lines of the archive as the driver does. Returns false for an input
// that claims more than max_claimed; otherwise lowers a level digit above 4
// in place.
inline bool prepare_archive(std::vector<uint8_t>& archive, int64_t max_claimed = max_claimed_bytes) {
  std::size_t pos = 0;
  std::size_t last_char = 0;
  auto get = [&]() -> int {
    if (pos >= archive.size()) return EOF;
    const int c = archive[pos++];
    if (c != '\r' && c != '\n' && c != kelzo::header_end) last_char = pos - 1;
    return c;
  };
  std::string line;
  if (!kelzo::read_line_from(get, line) || !kelzo::is_magic_line(line)) return true;
  if (line.back() > '4' && line.back() <= '9' && archive[last_char] == static_cast<uint8_t>(line.back()))
    archive[last_char] = '4';
  int64_t claimed = 0;
  while (kelzo::read_line_from(get, line)) {
    const kelzo::HeaderEntry entry = kelzo::parse_header_line(line);
    if (entry.size > 0) claimed += entry.size;
    if (claimed > max_claimed) return false;
  }
  return true;
}

// A header line's file as it would be found on disk: its name with empty
// and "." components dropped, and its size.
struct StoredEntry {
  std::string path;
  int64_t size;
};

// A stored name as a path on disk: empty and "." components dropped.
inline std::string disk_path(const std::string& name) {
  std::string path;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return path;
}

// The header lines of one segment's header (the bytes from its magic line
// on): all of them, or only those before the line that ends the list (a
// negative size, or a total past 2^31 - 1).
inline std::vector<kelzo::HeaderEntry> header_lines(const std::string& bytes, bool list_only) {
  std::size_t pos = 0;
  auto get = [&]() -> int { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos++]) : EOF; };
  std::string line;
  std::vector<kelzo::HeaderEntry> entries;
  kelzo::read_line_from(get, line);  // the magic line
  int32_t total = 0;
  while (kelzo::read_line_from(get, line)) {
    kelzo::HeaderEntry entry = kelzo::parse_header_line(line);
    total = kelzo::add_wrapping(total, entry.size);
    if (list_only && (entry.size < 0 || total < 0)) break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The files an archive (the file at path) may leave, segment by segment:
// every header line's name, and for a file stored in pieces its whole name
// (with its whole size, once, when list_only).
inline std::vector<StoredEntry> stored_entries(const std::string& path, bool list_only) {
  std::vector<StoredEntry> entries;
  kelzo::File archive = kelzo::File::open_read(path);
  if (!archive.is_open()) return entries;
  archive.seek_end();
  for (const kelzo::SegmentExtent& extent : kelzo::find_segments(archive, archive.tell())) {
    std::string bytes(static_cast<std::size_t>(extent.length), '\0');
    archive.seek(extent.start);
    bytes.resize(archive.read(bytes.data(), bytes.size()));
    const std::vector<kelzo::HeaderEntry> lines = header_lines(bytes, list_only);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const kelzo::PieceRecord* piece = extent.intact ? extent.trailer.piece_of(i) : nullptr;
      if (piece == nullptr) {
        entries.push_back({disk_path(lines[i].name), lines[i].size});
        continue;
      }
      if (!list_only) entries.push_back({disk_path(lines[i].name), lines[i].size});
      if (!list_only || (piece->flags & kelzo::piece_continues_previous) == 0)
        entries.push_back({disk_path(piece->name), static_cast<int64_t>(piece->whole_size)});
    }
  }
  return entries;
}

}  // namespace kelzo::fuzz
