// Tree entries at creation and extraction: the directories, symbolic links,
// hard links, FIFOs and devices a trailer records beside the regular files
// (see format/tree_records.h), and the owners it records for all of them.
//
// Creating, print_stored_tree() prints one line per entry after the files:
//   "<dir>/: stored", "<link> -> <target>: stored", "<name> link to <file>: stored",
//   "<fifo or device>: stored".
//
// Extracting, a TreeExtraction lives through the whole per-file loop:
//   1. constructed before the first file: it notes which recorded
//      directories exist already (those are left as they are);
//   2. for every header line, below_stored_link() tells whether the name
//      leads below a recorded symbolic link (refused: a stored link never
//      leads a later file anywhere), file_done() hears of every file
//      extracted or found identical (the only ones a hard link may name),
//      and file_differs() of every one compared and found to differ (a hard
//      link to it is then not compared, and says so);
//   3. finish(), after the last file, makes in this order the directories
//      and FIFOs and devices (in name order, with their missing parents;
//      each FIFO or device gets its owner, mode and time at once), the hard
//      links, the copies of stored files (copy_extraction.h), the symbolic links (the last things made, so no name is ever
//      reached through one), and then gives the directories this run made
//      their owner, permission bits and time, deepest first, after
//      everything inside them is made (so a read-only directory blocks
//      nothing).
// An entry that already exists as recorded counts as identical (a link with
// the same target, a hard link to the same file, a directory, a FIFO, a
// device of the same type and number); another FIFO or device there
// "differs"; anything else in its way is reported and left alone, like a
// file in a file's way. A device that the run may not make (not the
// superuser's) is reported by name: "<name>: only the superuser may make a
// character device 1,3, not extracted".
// Owners are given only when the run is the superuser's: by name with the
// recorded id as fallback, as tar does; any other run keeps its own.
// Every shortfall is Shortfall::file_not_extracted; -x selects entries by
// name as it selects files.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "archive/options.h"
#include "archive/copy_extraction.h"
#include "archive/run_status.h"
#include "archive/selection.h"
#include "format/trailer.h"
#include "platform/extraction_target.h"

namespace kelzo {

// "dir/", "link -> target" or "name link to file": an entry as it is shown.
std::string tree_entry_text(const TreeEntry& entry);

void print_stored_tree(const std::vector<TreeEntry>& tree);

// The owner to give an entry or file recorded with owner: set only for the
// superuser's run.
void add_owner(FileAttributes& attributes, const OwnerRecord* owner);

class TreeExtraction {
 public:
  // records: the intact trailer's (null or without entries: nothing to do
  // but pass the files through). selection may be null (everything).
  // xattrs: with --xattrs, the run's options, which choose the extended
  // attributes the entries are given (null: none are).
  TreeExtraction(const Trailer* records, ExtractionRoot& root, Selection* selection,
                 const Options* xattrs = nullptr);

  bool below_stored_link(const std::string& name) const;
  void file_done(const std::string& name);
  void file_differs(const std::string& name);
  // The copies (copy_extraction.h), made after the hard links and before the
  // symbolic links; null: none.
  void make_copies(CopyExtraction* copies) { copies_ = copies; }
  void finish(RunStatus& status);

 private:
  bool selected(const TreeEntry& entry) const;
  void finish_directory(const TreeEntry& entry, std::size_t index, RunStatus& status);
  void finish_hard_link(const TreeEntry& entry, RunStatus& status);
  void finish_special_file(const TreeEntry& entry, std::size_t index, RunStatus& status);
  void finish_symbolic_link(const TreeEntry& entry, std::size_t index, RunStatus& status);
  FileAttributes attributes_of(const TreeEntry& entry, std::size_t index) const;

  const Trailer* records_;
  ExtractionRoot& root_;
  const Options* xattrs_;
  std::vector<bool> selected_;       // per entry
  std::vector<bool> existed_;        // per directory entry: there before the run
  std::vector<std::size_t> made_;    // directories this run made or found made for its files
  std::set<std::string> links_;      // recorded symbolic links, normalised
  std::set<std::string> done_;       // files extracted or identical, normalised
  std::set<std::string> differing_;  // files compared and found to differ, normalised
  CopyExtraction* copies_ = nullptr;
};

}  // namespace kelzo
