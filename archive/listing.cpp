#include "archive/listing.h"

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
#include "format/layout.h"
#include "archive/pieces.h"
#include "format/segments.h"
#include "format/trailer.h"
#include "archive/tree_extraction.h"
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

char type_letter(TreeEntryType type) {
  switch (type) {
    case TreeEntryType::directory: return 'd';
    case TreeEntryType::symbolic_link: return 'l';
    case TreeEntryType::hard_link: return 'h';
    case TreeEntryType::fifo: return 'p';
    case TreeEntryType::character_device: return 'c';
    case TreeEntryType::block_device: return 'b';
    case TreeEntryType::copy: return '-';
  }
  return '?';
}

// ", 3 directories, 2 links, 1 copy" for the tree entries, or nothing.
std::string tree_count_text(const std::vector<TreeEntry>& tree) {
  std::size_t directories = 0;
  std::size_t copies = 0;
  for (const TreeEntry& e : tree) {
    directories += e.type == TreeEntryType::directory;
    copies += e.type == TreeEntryType::copy;
  }
  const std::size_t links = tree.size() - directories - copies;
  std::string text;
  if (directories > 0)
    text += ", " + std::to_string(directories) + (directories == 1 ? " directory" : " directories");
  if (links > 0) text += ", " + std::to_string(links) + (links == 1 ? " link" : " links");
  if (copies > 0) text += ", " + std::to_string(copies) + (copies == 1 ? " copy" : " copies");
  return text;
}

// A copy's size: its source's, when the header lists that file.
std::string copy_size_text(const TreeEntry& e, const std::vector<HeaderEntry>& entries) {
  if (e.type != TreeEntryType::copy) return "";
  for (const HeaderEntry& entry : entries)
    if (entry.name == e.target) return std::to_string(entry.size);
  return "";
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

// An archive of several segments, listed as one: a file stored in pieces
// once, under its name and whole size, with its first piece's time and mode.
// A name stored again in a later intact segment is listed once, as its last
// copy, with the number of copies.
ExitStatus list_segments(const Options& options, File& archive,
                         const std::vector<SegmentExtent>& extents) {
  struct Row {
    int64_t size;
    std::string name;
    const StoredFileRecord* record;
    std::size_t segment = 0;
    bool intact = false;
    int copies = 1;
  };
  std::vector<Row> rows;
  std::vector<std::string> problems;
  std::vector<int> levels;
  int64_t total = 0;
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
    const bool untrusted = !extent.intact && (extent.end_state == TrailerState::damaged ||
                                              (extent.end_state == TrailerState::absent && k > 0));
    const SegmentCheck check = check_segment(view, extent.length, c.entries.size());
    // What an append that did not finish leaves at the end (no trailer at
    // all): reported, and its files (which no checksum vouches for) left
    // out of the list.
    if (k > 0 && k + 1 == extents.size() && untrusted && extent.end_state == TrailerState::absent) {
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
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const HeaderEntry& entry = c.entries[i];
      total += entry.size;
      const PieceRecord* piece = extent.intact ? extent.trailer.piece_of(i) : nullptr;
      if (piece != nullptr && (piece->flags & piece_continues_previous) != 0) continue;
      const StoredFileRecord* record =
          extent.intact && i < extent.trailer.files.size() ? &extent.trailer.files[i] : nullptr;
      if (excluded_by(options.excludes, piece != nullptr ? piece->name : entry.name)) continue;
      if (piece != nullptr)
        rows.push_back({static_cast<int64_t>(piece->whole_size), piece->name, record, k, extent.intact});
      else
        rows.push_back({entry.size, entry.name, record, k, extent.intact});
    }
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
  // Last copy wins: a row passes to the same name's row of a later intact
  // segment, which counts its copies.
  {
    std::map<std::string, std::size_t> last;  // name: its row in the latest intact segment
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (rows[r].intact) last[rows[r].name] = r;
    std::vector<Row> kept;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto it = last.find(rows[r].name);
      if (it != last.end() && rows[it->second].segment > rows[r].segment && rows[r].intact) {
        ++rows[it->second].copies;
        continue;
      }
      kept.push_back(rows[r]);
    }
    rows = std::move(kept);
  }
  if (!options.quiet) {
    if (with_records)
      std::printf("%10s  %-16s  %-10s  %s\n", "Size", "Modified", "Mode", "Name");
    else
      std::printf("%10s  %s\n", "Size", "Name");
    for (const Row& row : rows) {
      if (with_records)
        std::printf("%10" PRId64 "  %-16s  %-10s  %s%s\n", row.size,
                    time_text(row.record->mtime_seconds).c_str(), mode_text(row.record->permissions).c_str(),
                    printable(row.name).c_str(), copies_text(row.copies).c_str());
      else
        std::printf("%10" PRId64 "  %s%s\n", row.size, printable(row.name).c_str(), copies_text(row.copies).c_str());
    }
  }
  std::string level_text = levels.size() == 1 ? "level " : "levels ";
  for (std::size_t i = 0; i < levels.size(); ++i)
    level_text += (i > 0 ? ", " : "") + std::to_string(levels[i]);
  std::printf("%10" PRId64 "  %zu file%s, %s, %" PRId64 " bytes in the archive, %zu segment%s%s\n", total,
              rows.size(), rows.size() == 1 ? "" : "s", level_text.c_str(), archive_size, extents.size(),
              extents.size() == 1 ? "" : "s",
              with_records ? "" : ", no checksums");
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

  int64_t total = 0;
  const std::vector<TreeEntry> no_tree;
  const std::vector<TreeEntry>& tree = with_records ? found.trailer.tree : no_tree;
  const std::vector<OwnerRecord>& owners = found.trailer.owners;
  const bool with_owners = with_records && !owners.empty();
  // The owner column, only for an archive that records owners.
  auto owner_column = [&](std::size_t index) {
    return with_owners ? "  " + pad(owner_text(owners[index]), 17) : std::string();
  };
  if (!options.quiet) {
    if (with_records)
      std::printf("%10s  %-16s  %-10s%s  %s\n", "Size", "Modified", "Mode",
                  with_owners ? ("  " + pad("Owner", 17)).c_str() : "", "Name");
    else
      std::printf("%10s  %s\n", "Size", "Name");
  }
  std::size_t shown = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HeaderEntry& entry = entries[i];
    if (excluded_by(options.excludes, entry.name)) continue;
    ++shown;
    total += entry.size;
    if (options.quiet) continue;
    if (with_records) {
      const StoredFileRecord& record = found.trailer.files[i];
      std::printf("%10" PRId32 "  %-16s  %-10s%s  %s\n", entry.size,
                  time_text(record.mtime_seconds).c_str(), mode_text(record.permissions).c_str(),
                  owner_column(i).c_str(), printable(entry.name).c_str());
    } else {
      std::printf("%10" PRId32 "  %s\n", entry.size, printable(entry.name).c_str());
    }
  }
  for (std::size_t i = 0; i < tree.size() && !options.quiet; ++i) {
    const TreeEntry& e = tree[i];
    std::string mode = mode_text(e.permissions);
    mode[0] = type_letter(e.type);
    std::printf("%10s  %-16s  %-10s%s  %s\n", copy_size_text(e, entries).c_str(), time_text(e.mtime_seconds).c_str(), mode.c_str(),
                owner_column(entries.size() + i).c_str(), tree_entry_text(e).c_str());
  }
  std::printf("%10" PRId64 "  %zu file%s%s, level %d, %" PRId64 " bytes in the archive%s\n", total,
              shown, shown == 1 ? "" : "s", tree_count_text(tree).c_str(), level,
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
