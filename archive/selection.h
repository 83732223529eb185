// Which stored files a run takes: those named after the archive (-x, -O),
// less those an --exclude pattern leaves out.
//
// A name selects the stored file of exactly that name and every stored file
// below it as a directory ("docs" and "docs/" select "docs/a.txt"), so a
// directory archived as a whole comes back as a whole (and so do its tree
// entries, see tree_extraction.h). A name with a shell
// wildcard ("*", "?", "[") is also a pattern (fnmatch, where "*" matches "/"
// as in tar): "tree/*.txt" selects "tree/a.txt" and "tree/sub/b.txt", and a
// stored file below whatever it matches. Without names, everything is
// selected.
//
// An exclude pattern leaves out a name it matches whole, or from just after
// any "/" in it ("*.o" and "build" leave out "src/build/a.o"), and what lies
// below such a match, as tar's --exclude does. The same rule serves the
// names given and walked when an archive is created (excluded_by).
//
// The stream is solid, so the files not selected are still decoded, and
// passed over in silence.
#pragma once

#include <string>
#include <vector>

namespace kelzo {

class Selection {
 public:
  Selection() = default;  // selects everything
  explicit Selection(const std::vector<std::string>& names,
                     const std::vector<std::string>& excludes = {});

  // True when stored_name is selected; remembers which names matched (a
  // name that matches an excluded file still counts as found).
  bool selects(const std::string& stored_name);
  // The names that selected nothing so far, in the order given.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<std::string> names_;  // trailing slashes removed
  std::vector<bool> matched_;
  std::vector<std::string> excludes_;
  bool everything_ = true;
};

// True when one of patterns leaves name out.
bool excluded_by(const std::vector<std::string>& patterns, const std::string& name);

}  // namespace kelzo
