// Directories among the names to store: each is replaced by the regular
// files below it, in byte order of their names, named as the directory was
// given plus their path inside it (see platform/directory_walk.h), exactly
// as if they had been named one by one. What the walk passes over (symbolic
// links, special files, unreadable directories) is reported on standard
// error, "<name>: <reason>, not stored", and noted in status as
// Shortfall::input_not_stored. Found names that an exclude pattern matches
// (archive/selection.h) are left out, and so is what the walk passes over
// among them, without a word.
#pragma once

#include <string>
#include <vector>

#include "archive/run_status.h"

namespace kelzo {

std::vector<std::string> expand_directories(const std::vector<std::string>& names, RunStatus& status,
                                            const std::vector<std::string>& excludes = {});

}  // namespace kelzo
