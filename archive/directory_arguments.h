// Directories among the names to store: each is replaced by the regular
// files below it, in byte order of their names, named as the directory was
// given plus their path inside it (see platform/directory_walk.h), exactly
// as if they had been named one by one. What the walk passes over (symbolic
// links, special files, unreadable directories) is reported on standard
// error, "<name>: <reason>, not stored", and counts as an input left out.
#pragma once

#include <string>
#include <vector>

namespace kelzo {

std::vector<std::string> expand_directories(const std::vector<std::string>& names);

// True once expand_directories has left something out in this run.
bool directory_entries_left_out();

}  // namespace kelzo
