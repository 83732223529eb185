#include "archive/selection.h"

namespace kelzo {

Selection::Selection(const std::vector<std::string>& names) : everything_(names.empty()) {
  for (std::string name : names) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    names_.push_back(std::move(name));
  }
  matched_.assign(names_.size(), false);
}

bool Selection::selects(const std::string& stored_name) {
  if (everything_) return true;
  bool selected = false;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    const bool below = stored_name.size() > name.size() && stored_name.compare(0, name.size(), name) == 0 &&
                       (stored_name[name.size()] == '/' || name == "/");
    if (stored_name == name || below) {
      matched_[i] = true;
      selected = true;
    }
  }
  return selected;
}

std::vector<std::string> Selection::unmatched() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (!matched_[i]) names.push_back(names_[i]);
  return names;
}

}  // namespace kelzo
