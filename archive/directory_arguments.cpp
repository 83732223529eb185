/*
 * Turns the names given into the lists of what to store, keeping their order. A name that is not a
 * directory passes through untouched, with no exclude or temporary-name test. A directory is
 * walked, and its passed-over entries, files and tree items go through the excludes before they
 * are reported or added.
 */
#include "archive/directory_arguments.h"

#include <sys/stat.h>

#include "archive/selection.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

namespace {

// The view points into path, so path must outlive it. For "a/b" the slash is at 1 and the result
// is "b".
std::string_view file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// Compares device and inode without following a symbolic link; a path that cannot be examined
// counts as no match.
bool is_file(const std::string& path, FileIdentity identity) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && FileIdentity{st.st_dev, st.st_ino} == identity;
}

}  // namespace

ExpandedNames expand_directories(const std::vector<std::string>& names, RunStatus& status,
                                 FileIdentity archive, const std::vector<std::string>& excludes) {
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
      // As tar does: a socket cannot be archived and is no loss.
      if (entry.reason != DirectoryWalk::Reason::socket) status.note(Shortfall::input_not_stored);
    }
    for (std::string& file : walk.files) {
      if (excluded_by(excludes, file)) continue;
      if (is_temporary_name(file_name_of(file)) && !is_file(file, archive)) {
        report_error(printable(file) + ": temporary file of another kelzo run; not dumped");
        continue;
      }
      // The set takes its copy first, because the next line moves the name away.
      expanded.walked.insert(file);
      expanded.files.push_back(std::move(file));
    }
    for (TreeItem& item : walk.tree)
      if (!excluded_by(excludes, item.name)) expanded.tree.push_back(std::move(item));
  }
  return expanded;
}

}  // namespace kelzo
