#include "archive/directory_arguments.h"

#include "archive/selection.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

ExpandedNames expand_directories(const std::vector<std::string>& names, RunStatus& status,
                                 const std::vector<std::string>& excludes) {
  ExpandedNames expanded;
  for (const std::string& name : names) {
    if (!is_directory(name)) {
      expanded.files.push_back(name);
      continue;
    }
    DirectoryWalk walk = walk_directory(name);
    for (const DirectoryWalk::PassedOver& entry : walk.passed_over) {
      if (excluded_by(excludes, entry.name)) continue;
      report_error(printable(entry.name) + ": " + passed_over_text(entry) + ", not stored");
      status.note(Shortfall::input_not_stored);
    }
    for (std::string& file : walk.files) {
      if (excluded_by(excludes, file)) continue;
      expanded.walked.insert(file);
      expanded.files.push_back(std::move(file));
    }
    for (TreeItem& item : walk.tree)
      if (!excluded_by(excludes, item.name)) expanded.tree.push_back(std::move(item));
  }
  return expanded;
}

}  // namespace kelzo
