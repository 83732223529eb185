#include "archive/directory_arguments.h"

#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

ExpandedNames expand_directories(const std::vector<std::string>& names, RunStatus& status) {
  ExpandedNames expanded;
  for (const std::string& name : names) {
    if (!is_directory(name)) {
      expanded.files.push_back(name);
      continue;
    }
    DirectoryWalk walk = walk_directory(name);
    for (const DirectoryWalk::PassedOver& entry : walk.passed_over) {
      report_error(printable(entry.name) + ": " + passed_over_text(entry) + ", not stored");
      status.note(Shortfall::input_not_stored);
    }
    expanded.files.insert(expanded.files.end(), walk.files.begin(), walk.files.end());
    expanded.walked.insert(walk.files.begin(), walk.files.end());
    for (TreeItem& item : walk.tree) expanded.tree.push_back(std::move(item));
  }
  return expanded;
}

}  // namespace kelzo
