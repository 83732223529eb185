// Directories among the names to store: each is replaced by the regular
// files below it, in byte order of their names, named as the directory was
// given plus their path inside it (see platform/directory_walk.h), exactly
// as if they had been named one by one. The directories themselves (the one
// named included) and the symbolic links inside come back beside the files,
// for the trailer's tree records. What the walk passes over (special files,
// unreadable directories) is reported on standard error, "<name>: <reason>,
// not stored", and noted in status as Shortfall::input_not_stored. Found
// names that an exclude pattern matches (archive/selection.h) are left out,
// and so is what the walk passes over among them, without a word.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "archive/run_status.h"
#include "platform/directory_walk.h"

namespace kelzo {

struct ExpandedNames {
  std::vector<std::string> files;  // the names given, each directory replaced by its files
  std::vector<TreeItem> tree;      // every walked directory's tree items, in the order walked
  std::set<std::string> walked;    // the files that came from a walk
};

ExpandedNames expand_directories(const std::vector<std::string>& names, RunStatus& status,
                                 const std::vector<std::string>& excludes = {});

}  // namespace kelzo
