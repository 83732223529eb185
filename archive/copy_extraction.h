// Copies at reading: tree entries of type copy (format/tree_records.h), each
// a regular file whose bytes are those of a stored file, its source, named
// by the entry's target.
//
// A CopyExtraction lives through a whole read (extract, compare, -O, -t)
// beside the per-file loop, which asks it, from any thread, which files
// selected copies repeat (copies_of: a source that is not selected itself is
// still decoded, into a temporary held for its copies, and with -O its bytes
// are written once more per selected copy, right after it). The driver
// tells it of every file extracted, found identical, written or tested whole
// (file_done) and hands it the held sources (hold). Then:
//   - extracting, make() (called by the tree, after the directories and
//     hard links and before the symbolic links, so that nothing is reached
//     through one) places each copy inside the root as any file is placed
//     (platform/extraction_target.h) and writes its source's bytes into it,
//     read from the source as extracted (opened without following a link)
//     or from the held temporary, giving it its own mode, time and owner;
//     an existing file is compared with them instead, as a file is;
//   - testing, finish() prints a line per copy: "ok" only when its source
//     tested whole;
//   - with -O, finish() only reports the copies whose source did not come out.
// A copy whose source is damaged, missing, not a stored file or not
// extracted is refused with it: "<copy>: not made, for <source> was not
// extracted" (or "... is damaged" when testing), Shortfall::file_not_extracted
// (file_damaged when testing).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/job_choice.h"
#include "archive/options.h"
#include "archive/run_status.h"
#include "archive/selection.h"
#include "format/trailer.h"
#include "platform/extraction_target.h"
#include "platform/file.h"

namespace kelzo {

class CopyExtraction {
 public:
  // records: the intact trailer holding the tree (null: no copies).
  // selection may be null (everything). stored_after: the names a segment
  // after the tree's stores (appended later; null: none), whose bytes are
  // no longer those the copies repeat: such copies are refused, "<copy>:
  // not made, for <source> was stored again after it". xattrs: extracting
  // with --xattrs, the run's options, which choose the extended attributes
  // a copy is given (null: none).
  CopyExtraction(const Trailer* records, Selection* selection,
                 const std::set<std::string>* stored_after = nullptr, const Options* xattrs = nullptr);

  bool empty() const { return selected_.empty(); }
  // How many selected copies repeat the stored file source.
  int copies_of(const std::string& source) const;

  void file_done(const std::string& name);
  void hold(const std::string& name, File bytes);

  // below_stored_link: whether a name leads below a symbolic link the
  // archive stores (the tree's rule), refused like one on disk.
  void make(ExtractionRoot& root, const std::function<bool(const std::string&)>& below_stored_link,
            RunStatus& status);
  void finish(Job job, bool to_output, RunStatus& status);

 private:
  FileAttributes attributes_of(std::size_t index) const;
  void make_one(ExtractionRoot& root, std::size_t index, RunStatus& status);

  const Trailer* records_ = nullptr;
  const Options* xattrs_ = nullptr;
  std::vector<std::size_t> selected_;   // indices of the selected copies in records_->tree
  std::map<std::string, int> count_;    // per source: its selected copies
  std::set<std::string> stored_after_;  // sources stored again after the tree
  std::set<std::string> done_;
  std::map<std::string, File> held_;
};

}  // namespace kelzo
