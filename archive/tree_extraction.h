// Tree entries at creation and extraction: the directories, symbolic links
// and hard links a trailer records beside the regular files (see
// format/tree_records.h), and the owners it records for all of them.
//
// Creating, print_stored_tree() prints one line per entry after the files:
//   "<dir>/: stored", "<link> -> <target>: stored", "<name> link to <file>: stored".
//
// Extracting, a TreeExtraction lives through the whole per-file loop:
//   1. constructed before the first file: it notes which recorded
//      directories exist already (those are left as they are);
//   2. for every header line, below_stored_link() tells whether the name
//      leads below a recorded symbolic link (refused: a stored link never
//      leads a later file anywhere), and file_done() hears of every file
//      extracted or found identical (the only ones a hard link may name);
//   3. finish(), after the last file, makes in this order the directories
//      (with their missing parents), the hard links, the copies of stored
//      files (copy_extraction.h), the symbolic links (the
//      last things made, so no name is ever reached through one), and then
//      gives the directories this run made their permission bits, time and
//      owner, deepest first, after everything inside them is made.
// An entry that already exists as recorded counts as identical (a link with
// the same target, a hard link to the same file, a directory); anything
// else in its way is reported and left alone, like a file in a file's way.
// Owners are given only when the run is the superuser's: by name with the
// recorded id as fallback, as tar does; any other run keeps its own.
// Every shortfall is Shortfall::file_not_extracted; -x selects entries by
// name as it selects files.
#pragma once

#include <set>
#include <string>
#include <vector>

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
  TreeExtraction(const Trailer* records, ExtractionRoot& root, Selection* selection);

  bool below_stored_link(const std::string& name) const;
  void file_done(const std::string& name);
  // The copies (copy_extraction.h), made after the hard links and before the
  // symbolic links; null: none.
  void make_copies(CopyExtraction* copies) { copies_ = copies; }
  void finish(RunStatus& status);

 private:
  bool selected(const TreeEntry& entry) const;
  void finish_directory(const TreeEntry& entry, std::size_t index, RunStatus& status);
  void finish_hard_link(const TreeEntry& entry, RunStatus& status);
  void finish_symbolic_link(const TreeEntry& entry, std::size_t index, RunStatus& status);
  FileAttributes attributes_of(const TreeEntry& entry, std::size_t index) const;

  const Trailer* records_;
  ExtractionRoot& root_;
  std::vector<bool> selected_;       // per entry
  std::vector<bool> existed_;        // per directory entry: there before the run
  std::vector<std::size_t> made_;    // directories this run made or found made for its files
  std::set<std::string> links_;      // recorded symbolic links, normalised
  std::set<std::string> done_;       // files extracted or identical, normalised
  CopyExtraction* copies_ = nullptr;
};

}  // namespace kelzo
