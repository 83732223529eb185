// Which stored files an extraction with -x writes: those named after the
// archive. A name selects the stored file of exactly that name and every
// stored file below it as a directory (and so the tree entries, see
// tree_extraction.h) ("docs" and "docs/" select
// "docs/a.txt"), so a directory archived as a whole comes back as a whole.
// Without names, everything is selected. The stream is solid, so the files
// not selected are still decoded, and passed over in silence.
#pragma once

#include <string>
#include <vector>

namespace kelzo {

class Selection {
 public:
  Selection() = default;  // selects everything
  explicit Selection(const std::vector<std::string>& names);

  // True when stored_name is selected; remembers which names matched.
  bool selects(const std::string& stored_name);
  // The names that selected nothing so far, in the order given.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<std::string> names_;  // trailing slashes removed
  std::vector<bool> matched_;
  bool everything_ = true;
};

}  // namespace kelzo
