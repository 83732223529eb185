// Extended attributes of the stored entries, with --xattrs: which a run
// keeps, reading them where an archive is made, and which of the trailer's
// records an extracted entry is given.
//
// A name is kept when no --xattrs-include is given or one matches it, and
// no --xattrs-exclude matches it; patterns are shell wildcards on the whole
// name (fnmatch without flags: "*" matches dots too), as GNU tar's are. The
// patterns choose at both ends: what is stored, and what is restored.
//
// Creating, every regular file stored, every directory and symbolic link
// of a walked tree and every FIFO and device has its attributes read
// (platform/extended_attributes.h: a file's through the descriptor its data
// is read from, an entry's by name without following it). A hard link is the same file as
// the one it names and has none of its own. What cannot be read or kept is
// reported on standard error, "NAME: extended attribute ATTR not stored
// (...)", and noted as Shortfall::input_not_stored; the file is still stored.
// A name with a control byte or longer than 255 bytes is not kept, and the
// attributes of one run stay within one trailer section's limit (64 MiB),
// past which an entry's are left out whole.
//
// Extracting, only with --xattrs: an entry's records that the patterns keep.
// One that cannot be set (security.* for a user who is not root, a file
// system without attributes) is reported, "NAME: extended attribute ATTR
// could not be set: REASON", both names shown printable; the file stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/options.h"
#include "archive/run_status.h"
#include "format/trailer.h"
#include "platform/extended_attributes.h"

namespace kelzo {

// Whether the run keeps the attribute name (options.xattrs aside).
bool keeps_xattr(const Options& options, const std::string& name);

class XattrCapture {
 public:
  // Reads nothing unless options.xattrs is set.
  XattrCapture(const Options& options, RunStatus& status) : options_(options), status_(status) {}

  // The attributes of the regular file read from source, and of the tree
  // entry whose name is source.
  std::vector<ExtendedAttribute> of_file(const std::string& source);
  std::vector<ExtendedAttribute> of_entry(const std::string& source);

 private:
  std::vector<ExtendedAttribute> kept(const std::string& source, AttributeRead read);

  const Options& options_;
  RunStatus& status_;
  std::size_t recorded_ = 0;  // section bytes taken so far
};

// Appends the records of entry (its attributes sorted by name, as read).
void add_xattr_records(std::vector<XattrRecord>& records, std::size_t entry,
                       const std::vector<ExtendedAttribute>& attributes);

// The attributes to give entry (numbered as the trailer numbers them):
// none without options or without records.
std::vector<ExtendedAttribute> xattrs_to_restore(const Options* options, const Trailer* records, std::size_t entry);

// Reports each attribute of name that could not be set; true when any was.
bool report_xattr_failures(const std::string& name, const std::vector<AttributeFailure>& failures);

}  // namespace kelzo
