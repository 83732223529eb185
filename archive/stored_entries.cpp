/*
 * Turns the parsed headers and trailers of an archive into listing rows, without reading the disk.
 * stored_entries walks the segments in order and collects a row per stored file, then folds a
 * name's earlier copies into its last one, and finally appends the rows tree_rows makes of the
 * tree entries. The folding also gathers the sizes that tree_rows needs for copies, so the files
 * have to be settled before the tree. The two segment tests look at the extents alone.
 */
#include "archive/stored_entries.h"

#include <algorithm>
#include <utility>

#include "archive/selection.h"

namespace kelzo {

namespace {

StoredEntry::Kind kind_of(TreeEntryType type) {
  switch (type) {
    case TreeEntryType::directory: return StoredEntry::Kind::directory;
    case TreeEntryType::symbolic_link: return StoredEntry::Kind::symbolic_link;
    case TreeEntryType::hard_link: return StoredEntry::Kind::hard_link;
    case TreeEntryType::fifo: return StoredEntry::Kind::fifo;
    case TreeEntryType::character_device: return StoredEntry::Kind::character_device;
    case TreeEntryType::block_device: return StoredEntry::Kind::block_device;
    case TreeEntryType::copy: return StoredEntry::Kind::file;
  }
  return StoredEntry::Kind::file;
}

// The owner record at index, when the trailer records owners.
void take_owner(StoredEntry& entry, const Trailer& trailer, std::size_t index) {
  // Owner records are numbered with the files first and the tree entries after them. A trailer
  // without owners, or one too short for the index, leaves has_owner false.
  if (index >= trailer.owners.size()) return;
  entry.has_owner = true;
  entry.owner = trailer.owners[index];
}

}  // namespace

bool segment_untrusted(const std::vector<SegmentExtent>& extents, std::size_t k) {
  const SegmentExtent& extent = extents[k];
  // An absent trailer counts against a segment only from the second one on: at k = 0 it gives
  // false, at k = 1 true. A damaged one counts anywhere.
  return !extent.intact && (extent.end_state == TrailerState::damaged ||
                            (extent.end_state == TrailerState::absent && k > 0));
}

bool segment_unfinished(const std::vector<SegmentExtent>& extents, std::size_t k) {
  // With three segments only k = 2 can qualify. One without a trailer at k = 1 is untrusted but
  // not unfinished, so stored_entries still lists it.
  return k > 0 && k + 1 == extents.size() && segment_untrusted(extents, k) &&
         extents[k].end_state == TrailerState::absent;
}

std::vector<StoredEntry> tree_rows(const Trailer& trailer, const std::vector<std::string>& excludes,
                                   const std::map<std::string, int64_t>& file_sizes) {
  std::vector<StoredEntry> rows;
  for (std::size_t i = 0; i < trailer.tree.size(); ++i) {
    const TreeEntry& e = trailer.tree[i];
    if (excluded_by(excludes, e.name)) continue;
    StoredEntry row;
    row.kind = kind_of(e.type);
    row.name = e.name;
    row.has_record = true;
    row.permissions = e.permissions;
    row.mtime_seconds = e.mtime_seconds;
    row.mtime_nanoseconds = e.mtime_nanoseconds;
    row.target = e.target;
    row.device = e.device;
    if (e.type == TreeEntryType::copy) {
      const auto found = file_sizes.find(e.target);
      // The target must equal a stored name exactly; a copy whose target is not found keeps size
      // 0.
      if (found != file_sizes.end()) row.size = found->second;
    }
    take_owner(row, trailer, trailer.files.size() + i);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<StoredEntry> stored_entries(const std::vector<SegmentExtent>& extents,
                                        const std::vector<SegmentContents>& contents,
                                        const std::vector<std::string>& excludes) {
  // Excluded rows are carried along instead of being dropped at once, because a copy that is
  // listed may repeat an excluded file and needs its size.
  struct Row {
    StoredEntry entry;
    bool intact = false;
    bool excluded = false;
  };
  std::vector<Row> rows;
  const Trailer* tree = nullptr;
  for (std::size_t k = 0; k < extents.size(); ++k) {
    const SegmentExtent& extent = extents[k];
    const SegmentContents& c = contents[k];
    if (!c.ok || segment_unfinished(extents, k)) continue;
    // A later intact segment replaces the tree of an earlier one, but an intact segment with an
    // empty tree leaves the earlier choice standing.
    if (extent.intact && !extent.trailer.tree.empty()) tree = &extent.trailer;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const HeaderEntry& header = c.entries[i];
      // Piece and file records are used only from an intact trailer; otherwise the name and size
      // come from the header line as they stand.
      const PieceRecord* piece = extent.intact ? extent.trailer.piece_of(i) : nullptr;
      // A file coded as entries 4, 5 and 6 gives one row, from entry 4, since 5 and 6 carry this
      // flag.
      if (piece != nullptr && (piece->flags & piece_continues_previous) != 0) continue;
      Row row;
      row.intact = extent.intact;
      StoredEntry& entry = row.entry;
      entry.name = piece != nullptr ? piece->name : header.name;
      entry.size = piece != nullptr ? static_cast<int64_t>(piece->whole_size) : header.size;
      entry.segment = k;
      if (extent.intact && i < extent.trailer.files.size()) {
        const StoredFileRecord& record = extent.trailer.files[i];
        entry.has_record = true;
        entry.permissions = record.permissions;
        entry.mtime_seconds = record.mtime_seconds;
        entry.mtime_nanoseconds = record.mtime_nanoseconds;
        take_owner(entry, extent.trailer, i);
      }
      row.excluded = excluded_by(excludes, entry.name);
      rows.push_back(std::move(row));
    }
  }
  // Last copy wins: a row passes to the same name's row of a later intact
  // segment, which counts its copies (all counted by the time that row is
  // reached, for the rows are in segment order).
  std::map<std::string, std::size_t> last;  // name: its row in the latest intact segment
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r].intact) last[rows[r].entry.name] = r;
  std::vector<StoredEntry> kept;
  std::map<std::string, int64_t> sizes;  // for the copies: every name's size, as its last copy has it
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto it = last.find(rows[r].entry.name);
    // The segment must be strictly later, so equal names within one segment stay separate rows.
    // With a name in intact segments 0, 1 and 2, the rows of 0 and 1 each add one to the row of 2,
    // which ends with 3 copies.
    if (it != last.end() && rows[it->second].entry.segment > rows[r].entry.segment && rows[r].intact) {
      ++rows[it->second].entry.copies;
      continue;
    }
    sizes[rows[r].entry.name] = rows[r].entry.size;
    if (!rows[r].excluded) kept.push_back(rows[r].entry);
  }
  if (tree != nullptr) {
    std::vector<StoredEntry> entries = tree_rows(*tree, excludes, sizes);
    kept.insert(kept.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  }
  return kept;
}

}  // namespace kelzo
