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

#include "archive/layout.h"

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

// The header lines of an archive: all of them, or only those before the
// line that ends the list (a negative size, or a total past 2^31 - 1).
inline std::vector<StoredEntry> header_entries(const std::vector<uint8_t>& archive, bool list_only) {
  std::size_t pos = 0;
  auto get = [&]() -> int { return pos < archive.size() ? archive[pos++] : EOF; };
  std::string line;
  std::vector<StoredEntry> entries;
  kelzo::read_line_from(get, line);  // the magic line
  int32_t total = 0;
  while (kelzo::read_line_from(get, line)) {
    const kelzo::HeaderEntry entry = kelzo::parse_header_line(line);
    total = kelzo::add_wrapping(total, entry.size);
    if (list_only && (entry.size < 0 || total < 0)) break;
    std::string path;
    std::size_t start = 0;
    while (start <= entry.name.size()) {
      std::size_t end = entry.name.find('/', start);
      if (end == std::string::npos) end = entry.name.size();
      const std::string part = entry.name.substr(start, end - start);
      if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
      start = end + 1;
    }
    entries.push_back({path, entry.size});
  }
  return entries;
}

}  // namespace kelzo::fuzz
