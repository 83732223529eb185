#include "archive/listing.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/file_policy.h"
#include "archive/layout.h"
#include "platform/file.h"

namespace kelzo {

ExitStatus list_archive(const Options& options) {
  const std::string& archive_name = options.archive_name;
  File archive = File::open_read(archive_name);
  if (!archive.is_open()) fatal_name_error(archive_name);
  std::string line;
  if (!read_line(archive, line) || !is_magic_line(line))
    fatal_error(printable_name(archive_name) + ": not a kelzo file");
  const int level = level_of_magic_line(line);
  const int64_t header_pos = archive.tell();
  if (!skip_header(archive))
    fatal_error("Archive " + printable_name(archive_name) + " is incomplete");
  archive.seek_end();
  const int64_t archive_size = archive.tell();
  archive.seek(header_pos);

  std::vector<HeaderEntry> entries;
  int32_t running = 0;
  while (read_line(archive, line)) {
    HeaderEntry entry = parse_header_line(line);
    running = add_wrapping(running, entry.size);
    if (entry.size < 0 || running < 0) break;
    entries.push_back(std::move(entry));
  }

  int64_t total = 0;
  if (!options.quiet) std::printf("%10s  %s\n", "Size", "Name");
  for (const HeaderEntry& entry : entries) {
    total += entry.size;
    if (!options.quiet)
      std::printf("%10" PRId32 "  %s\n", entry.size, printable_name(entry.name).c_str());
  }
  std::printf("%10" PRId64 "  %zu file%s, level %d, %" PRId64 " bytes in the archive\n", total,
              entries.size(), entries.size() == 1 ? "" : "s", level, archive_size);
  return ExitStatus::success;
}

}  // namespace kelzo
