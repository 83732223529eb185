// Directories among the names to store: each is replaced by the regular
// files below it, in byte order of their names, named as the directory was
// given plus their path inside it (see platform/directory_walk.h), exactly
// as if they had been named one by one. The directories themselves (the one
// named included) and the symbolic links, FIFOs and devices inside come back
// beside the files, for the trailer's tree records. What the walk passes
// over (sockets, unreadable directories) is reported on standard error,
// "<name>: <reason>, not stored", and noted in status as
// Shortfall::input_not_stored, but for a socket, which is a notice only. Found
// names that an exclude pattern matches (archive/selection.h) are left out,
// and so is what the walk passes over among them, without a word. A file the
// walk finds whose name has the form of a kelzo temporary (platform/
// new_file.h: left by a run that was killed, or being written by one that
// runs now) is never stored either, with a notice only, "<name>: temporary
// file of another kelzo run; not dumped"; the temporary of the archive being
// written (archive) stays in the list, for the header to name it as the
// archive.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "archive/run_status.h"
#include "platform/directory_walk.h"
#include "platform/new_file.h"

namespace kelzo {

struct ExpandedNames {
  std::vector<std::string> files;  // the names given, each directory replaced by its files
  std::vector<TreeItem> tree;      // every walked directory's tree items, in the order walked
  std::set<std::string> walked;    // the files that came from a walk
};

ExpandedNames expand_directories(const std::vector<std::string>& names, RunStatus& status,
                                 FileIdentity archive, const std::vector<std::string>& excludes = {});

}  // namespace kelzo
