#include "archive/listing.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_io.h"
#include "archive/file_policy.h"
#include "archive/selection.h"
#include "archive/stored_entries.h"
#include "format/layout.h"
#include "archive/pieces.h"
#include "format/segments.h"
#include "format/trailer.h"
#include "platform/file.h"
#include "platform/printable.h"

namespace kelzo {

namespace {

// "-rw-r--r--" for permission bits, set-id and sticky bits shown as ls does.
std::string mode_text(uint32_t bits) {
  std::string text = "-rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if ((bits & (0400u >> i)) == 0) text[1 + i] = '-';
  auto special = [&](uint32_t flag, int pos, char on_exec, char off_exec) {
    if (bits & flag) text[pos] = text[pos] == 'x' ? on_exec : off_exec;
  };
  special(04000, 3, 's', 'S');
  special(02000, 6, 's', 'S');
  special(01000, 9, 't', 'T');
  return text;
}

// "user/group" as recorded, a name or else its id.
std::string owner_text(const OwnerRecord& o) {
  return printable(o.user.empty() ? std::to_string(o.uid) : o.user) + "/" +
         printable(o.group.empty() ? std::to_string(o.gid) : o.group);
}

// The first letter of a row's mode, as ls shows it.
char type_letter(StoredEntry::Kind kind) {
  switch (kind) {
    case StoredEntry::Kind::file: return '-';
    case StoredEntry::Kind::directory: return 'd';
    case StoredEntry::Kind::symbolic_link: return 'l';
    case StoredEntry::Kind::hard_link: return 'h';
    case StoredEntry::Kind::fifo: return 'p';
    case StoredEntry::Kind::character_device: return 'c';
    case StoredEntry::Kind::block_device: return 'b';
  }
  return '?';
}

bool is_device(const StoredEntry& e) {
  return e.kind == StoredEntry::Kind::character_device || e.kind == StoredEntry::Kind::block_device;
}

// ", 3 directories, 2 links, 1 FIFO, 2 devices" for the rows that are not
// files, or nothing.
std::string tree_count_text(const std::vector<StoredEntry>& rows) {
  std::size_t directories = 0, links = 0, fifos = 0, devices = 0;
  for (const StoredEntry& e : rows) {
    directories += e.kind == StoredEntry::Kind::directory;
    links += e.kind == StoredEntry::Kind::symbolic_link || e.kind == StoredEntry::Kind::hard_link;
    fifos += e.kind == StoredEntry::Kind::fifo;
    devices += is_device(e);
  }
  std::string text;
  auto count = [&](std::size_t n, const char* one, const char* many) {
    if (n > 0) text += ", " + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  count(directories, "directory", "directories");
  count(links, "link", "links");
  count(fifos, "FIFO", "FIFOs");
  count(devices, "device", "devices");
  return text;
}

// Local time to the minute, as tar lists it.
std::string time_text(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32];
  if (localtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm) == 0)
    return "(unknown time)";
  return text;
}

// text, padded with spaces to width columns (counting bytes).
std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// "  (3 copies)" after a name stored more than once, or nothing.
std::string copies_text(int copies) {
  return copies > 1 ? "  (" + std::to_string(copies) + " copies)" : std::string();
}

// The Size column: a file's size, a device's "major, minor" as ls shows
// it, nothing for the other entries.
std::string size_text(const StoredEntry& e) {
  if (e.kind == StoredEntry::Kind::file) return std::to_string(e.size);
  if (is_device(e)) {
    const dev_t device = static_cast<dev_t>(e.device);
    return std::to_string(major(device)) + ", " + std::to_string(minor(device));
  }
  return "";
}

// A row's name, with "/" after a directory and the target of a link.
std::string name_text(const StoredEntry& e) {
  switch (e.kind) {
    case StoredEntry::Kind::directory: return printable(e.name) + "/";
    case StoredEntry::Kind::symbolic_link: return printable(e.name) + " -> " + printable(e.target);
    case StoredEntry::Kind::hard_link: return printable(e.name) + " link to " + printable(e.target);
    default: return printable(e.name);
  }
}

// The column heads and one line per row. with_records: the rows have times
// and modes (every row then has one); with_owners: an Owner column, empty
// for a row that records none.
void print_rows(const std::vector<StoredEntry>& rows, bool with_records, bool with_owners) {
  if (!with_records) {
    std::printf("%10s  %s\n", "Size", "Name");
    for (const StoredEntry& e : rows)
      std::printf("%10s  %s%s\n", size_text(e).c_str(), name_text(e).c_str(), copies_text(e.copies).c_str());
    return;
  }
  std::printf("%10s  %-16s  %-10s%s  %s\n", "Size", "Modified", "Mode",
              with_owners ? ("  " + pad("Owner", 17)).c_str() : "", "Name");
  for (const StoredEntry& e : rows) {
    std::string mode = mode_text(e.permissions);
    mode[0] = type_letter(e.kind);
    const std::string owner =
        !with_owners ? std::string() : "  " + pad(e.has_owner ? owner_text(e.owner) : std::string(), 17);
    std::printf("%10s  %-16s  %-10s%s  %s%s\n", size_text(e).c_str(),
                e.has_record ? time_text(e.mtime_seconds).c_str() : "", mode.c_str(), owner.c_str(),
                name_text(e).c_str(), copies_text(e.copies).c_str());
  }
}

// The files' bytes and count of the rows: a copy is a file of its size.
int64_t files_total(const std::vector<StoredEntry>& rows, std::size_t& files) {
  int64_t total = 0;
  files = 0;
  for (const StoredEntry& e : rows)
    if (e.kind == StoredEntry::Kind::file) {
      total += e.size;
      ++files;
    }
  return total;
}

// What a listing can tell of one segment (an archive of one segment is its
// own) without decoding: its trailer, and its header, coded length and
// padding against what the trailer records. problem is what follows
// "ARCHIVE: " when something does not hold, in the words -t uses; records
// says whether the trailer's times and modes can be shown.
struct SegmentCheck {
  FoundTrailer found;
  std::string problem;
  bool records = false;
};

SegmentCheck check_segment(File& segment, int64_t length, std::size_t file_count) {
  SegmentCheck check;
  FoundTrailer& found = check.found;
  found = find_trailer(segment, length);
  switch (found.state) {
    case TrailerState::intact:
      check.problem = layout_problem_text(check_layout(segment, found));
      if (check.problem.empty() && found.trailer.files.size() != file_count)
        check.problem = "header damaged (it lists other files than its trailer records)";
      check.records = check.problem.empty();
      break;
    case TrailerState::damaged:
      check.problem = trailer_damaged_text;
      break;
    case TrailerState::unknown_version:
      check.problem = "trailer " + found.unknown + ", which this kelzo does not know";
      break;
    case TrailerState::absent: {
      segment.rewind();
      const int64_t coded_start = skip_header(segment) ? segment.tell() : length;
      if (ends_in_cut_trailer(segment, coded_start, length, file_count))
        check.problem = "no trailer at its end, but its last bytes hold the start of one: a trailer cut short, "
                        "whose checks cannot be made";
      break;
    }
  }
  return check;
}

// Ends the run on a header that cannot be read, with message; where an
// intact trailer records another header, that is said instead, as -t says it.
[[noreturn]] void refuse_header(File& archive, const std::string& archive_name, const std::string& message) {
  archive.seek_end();
  const SegmentCheck check = check_segment(archive, archive.tell(), 0);
  if (check.found.state == TrailerState::intact && !check.problem.empty())
    fatal_error(printable(archive_name) + ": " + check.problem + ", nothing listed");
  fatal_error(message);
}

// An archive of several segments, listed as one (stored_entries.h); the
// problems any segment shows are said after the list, as for one segment.
ExitStatus list_segments(const Options& options, File& archive,
                         const std::vector<SegmentExtent>& extents) {
  std::vector<std::string> problems;
  std::vector<int> levels;
  int64_t archive_size = 0;
  bool with_records = true;
  std::vector<SegmentContents> contents(extents.size());
  for (std::size_t k = 0; k < extents.size(); ++k) {
    const SegmentExtent& extent = extents[k];
    const std::string label = segment_label(options.archive_name, k + 1, extents.size());
    File view = archive.range(extent.start, extent.length);
    if (!view.is_open()) fatal_name_error(options.archive_name);
    contents[k] = read_segment_contents(view, extent);
    const SegmentContents& c = contents[k];
    archive_size += extent.length;
    // A leading part without any trailer is an archive of another writer,
    // listed as such; any other segment without a trailer, or with a damaged
    // one, cannot be trusted.
    const bool untrusted = segment_untrusted(extents, k);
    const SegmentCheck check = check_segment(view, extent.length, c.entries.size());
    // What an append that did not finish leaves at the end (no trailer at
    // all): reported, and its files (which no checksum vouches for) left
    // out of the list.
    if (segment_unfinished(extents, k)) {
      const std::size_t files = c.ok ? c.entries.size() : 0;
      problems.push_back(printable(label) +
                         ": no intact segment at the archive's end (an append that did not finish, or a "
                         "segment cut short)" +
                         (files == 0 ? std::string()
                                     : "; its " + std::to_string(files) +
                                           (files == 1 ? " file cannot be trusted and is not listed"
                                                       : " files cannot be trusted and are not listed")));
      continue;
    }
    if (!c.ok) {
      // A trailer that records another header says why.
      problems.push_back(printable(label) + ": " +
                         (!untrusted && !check.problem.empty() ? check.problem
                                                               : "not a kelzo archive, or its header has no end"));
      with_records = false;
      continue;
    }
    if (std::find(levels.begin(), levels.end(), c.level) == levels.end()) levels.push_back(c.level);
    if (c.list_cut) problems.push_back(list_cut_text(c.cut, "listed"));
    // Every other problem is said as for an archive of one segment.
    if (untrusted)
      problems.push_back(printable(label) + ": its trailer is damaged or missing; its files cannot be trusted");
    else if (!check.problem.empty())
      problems.push_back(printable(label) + ": " + check.problem);
    if (!check.records) with_records = false;
  }
  // A file in pieces that the trailers show cannot come back whole.
  {
    std::vector<std::string> reported;
    const PieceChains chains(extents, contents);
    for (const PieceChain& chain : chains.chains()) {
      if (chain.broken.empty() || excluded_by(options.excludes, chain.name) ||
          std::find(reported.begin(), reported.end(), chain.name) != reported.end())
        continue;
      reported.push_back(chain.name);
      problems.push_back(message_name(chain.name) + ": damaged (" + chain.broken + ")");
    }
  }
  std::vector<StoredEntry> rows = stored_entries(extents, contents, options.excludes);
  // Tree entries are shown, as for one segment, only where every record
  // can be trusted.
  if (!with_records)
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const StoredEntry& e) { return e.kind != StoredEntry::Kind::file; }),
               rows.end());
  const bool with_owners =
      with_records && std::any_of(rows.begin(), rows.end(), [](const StoredEntry& e) { return e.has_owner; });
  if (!options.quiet) print_rows(rows, with_records, with_owners);
  std::size_t files = 0;
  const int64_t total = files_total(rows, files);
  std::string level_text = levels.size() == 1 ? "level " : "levels ";
  for (std::size_t i = 0; i < levels.size(); ++i)
    level_text += (i > 0 ? ", " : "") + std::to_string(levels[i]);
  std::printf("%10" PRId64 "  %zu file%s%s, %s, %" PRId64 " bytes in the archive, %zu segment%s%s\n", total,
              files, files == 1 ? "" : "s", tree_count_text(rows).c_str(), level_text.c_str(), archive_size,
              extents.size(), extents.size() == 1 ? "" : "s", with_records ? "" : ", no checksums");
  for (const std::string& problem : problems) report_error(problem);
  return problems.empty() ? ExitStatus::success : ExitStatus::failure;
}

}  // namespace

ExitStatus list_archive(const Options& options) {
  const std::string& archive_name = options.archive_name;
  if (options.archive_on_standard_stream()) check_standard_stream_archive(true, false);
  File archive = open_archive_to_read(archive_name);
  if (!archive.is_open()) fatal_name_error(archive_name);
  {
    archive.seek_end();
    const std::vector<SegmentExtent> extents = find_segments(archive, archive.tell());
    if (extents.size() > 1 || records_pieces(extents)) return list_segments(options, archive, extents);
    archive.rewind();
  }
  std::string line;
  if (!read_line(archive, line) || !is_magic_line(line))
    refuse_header(archive, archive_name, printable(archive_name) + ": not a kelzo file");
  const int level = level_of_magic_line(line);
  const int64_t header_pos = archive.tell();
  if (!skip_header(archive))
    refuse_header(archive, archive_name, "Archive " + printable(archive_name) + " is incomplete");
  archive.seek_end();
  const int64_t archive_size = archive.tell();
  archive.seek(header_pos);

  HeaderEntry cut;
  bool list_cut = false;
  const std::vector<HeaderEntry> entries = read_file_list(archive, &cut, &list_cut);

  // The trailer, when there is one, adds each file's time and permissions.
  ExitStatus status = ExitStatus::success;
  const SegmentCheck check = check_segment(archive, archive_size, entries.size());
  const FoundTrailer& found = check.found;
  const std::string& problem = check.problem;
  const bool with_records = check.records;
  const bool checked = found.state == TrailerState::intact || found.state == TrailerState::unknown_version;

  // The rows: the files in header order, then, where the records can be
  // trusted, the tree entries.
  std::vector<StoredEntry> rows;
  std::map<std::string, int64_t> sizes;  // for the copies
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HeaderEntry& entry = entries[i];
    sizes[entry.name] = entry.size;
    if (excluded_by(options.excludes, entry.name)) continue;
    StoredEntry row;
    row.name = entry.name;
    row.size = entry.size;
    if (with_records) {
      const StoredFileRecord& record = found.trailer.files[i];
      row.has_record = true;
      row.permissions = record.permissions;
      row.mtime_seconds = record.mtime_seconds;
      row.mtime_nanoseconds = record.mtime_nanoseconds;
      if (i < found.trailer.owners.size()) {
        row.has_owner = true;
        row.owner = found.trailer.owners[i];
      }
    }
    rows.push_back(std::move(row));
  }
  if (with_records) {
    std::vector<StoredEntry> tree = tree_rows(found.trailer, options.excludes, sizes);
    rows.insert(rows.end(), std::make_move_iterator(tree.begin()), std::make_move_iterator(tree.end()));
  }
  // The owner column, only for an archive that records owners.
  const bool with_owners = with_records && !found.trailer.owners.empty();
  if (!options.quiet) print_rows(rows, with_records, with_owners);
  std::size_t shown = 0;
  const int64_t total = files_total(rows, shown);
  std::printf("%10" PRId64 "  %zu file%s%s, level %d, %" PRId64 " bytes in the archive%s\n", total,
              shown, shown == 1 ? "" : "s", tree_count_text(rows).c_str(), level,
              archive_size, checked ? "" : ", no checksums");
  if (list_cut) {
    report_error(list_cut_text(cut, "listed"));
    status = ExitStatus::failure;
  }
  if (!problem.empty()) {
    report_error(printable(archive_name) + ": " + problem);
    status = ExitStatus::failure;
  }
  return status;
}

}  // namespace kelzo
