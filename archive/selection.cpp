/*
 * Decides which stored names a run works on. A name is selected when it equals a requested one,
 * lies below it or fits it as a wildcard pattern, and the exclude patterns then overrule that;
 * with no names requested, everything starts out selected. Matches are recorded on the way, so
 * unmatched is complete only after selects has seen every stored name.
 */
#include "archive/selection.h"

#include <fnmatch.h>

namespace kelzo {

namespace {

bool has_wildcard(const std::string& name) {
  return name.find_first_of("*?[") != std::string::npos;
}

// The name itself, or a file below it as a directory.
bool names_or_holds(const std::string& name, const std::string& stored_name) {
  if (stored_name == name) return true;
  // The prefix has to end at a slash: "src" holds "src/a.c" but not "src2/a.c".
  return stored_name.size() > name.size() && stored_name.compare(0, name.size(), name) == 0 &&
         (stored_name[name.size()] == '/' || name == "/");
}

// FNM_LEADING_DIR: a match may be followed by "/" and anything, which is what
// lies below it.
bool pattern_matches(const std::string& pattern, const std::string& name) {
  return ::fnmatch(pattern.c_str(), name.c_str(), FNM_LEADING_DIR) == 0;
}

}  // namespace

Selection::Selection(const std::vector<std::string>& names,
                     const std::vector<std::string>& excludes)
    : excludes_(excludes), everything_(names.empty()) {
  for (std::string name : names) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    names_.push_back(std::move(name));
  }
  matched_.assign(names_.size(), false);
}

bool Selection::selects(const std::string& stored_name) {
  bool selected = everything_;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    if (names_or_holds(name, stored_name) ||
        (has_wildcard(name) && pattern_matches(name, stored_name))) {
      // No early exit: one stored name may match several requested ones, and each must be marked,
      // even if an exclude then drops the file.
      matched_[i] = true;
      selected = true;
    }
  }
  return selected && !excluded_by(excludes_, stored_name);
}

std::vector<std::string> Selection::unmatched() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (!matched_[i]) names.push_back(names_[i]);
  return names;
}

bool excluded_by(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& pattern : patterns) {
    if (pattern_matches(pattern, name)) return true;
    // Retries after each slash: "b" fails on "a/b/c.o" but matches "b/c.o".
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      if (slash + 1 < name.size() && pattern_matches(pattern, name.substr(slash + 1))) return true;
  }
  return false;
}

}  // namespace kelzo
