/*
 * Turns a given path into the name the header stores, or says why it can't be stored. Leading
 * parts are stripped first and the checks then run on what is left, so a ".." is a problem only
 * after another component.
 */
#include "format/stored_name.h"

#include "format/layout.h"

namespace kelzo {

namespace {

bool has_parent_component(const std::string& name) {
  std::size_t start = 0;
  // Whole components are compared, so "a/..b" passes and "a/.." does not.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

StoredName stored_name_for(const std::string& given) {
  StoredName result;
  std::size_t start = 0;
  // Repeats because the parts can mix: "/../a/../b" loses "/../" and leaves "a/../b", which is
  // then refused for its inner "..". A bare ".." counts only at the very end, so "..a" keeps its
  // dots.
  for (;;) {
    if (start < given.size() && given[start] == '/') {
      ++start;
    } else if (given.compare(start, 3, "../") == 0) {
      start += 3;
    } else if (given.size() - start == 2 && given.compare(start, 2, "..") == 0) {
      start += 2;
    } else {
      break;
    }
  }
  result.removed_prefix = given.substr(0, start);
  result.name = given.substr(start);
  // The first problem that matches is the one reported.
  if (result.name.find_first_of(std::string("\n\r\x1A", 3)) != std::string::npos)
    result.problem = NameProblem::line_break;
  else if (result.name.find('\0') != std::string::npos)
    result.problem = NameProblem::nul_byte;
  else if (result.name.empty())
    result.problem = NameProblem::empty;
  else if (has_parent_component(result.name))
    result.problem = NameProblem::parent_component;
  return result;
}

const char* name_problem_text(NameProblem problem) {
  switch (problem) {
    case NameProblem::parent_component:
      return "name has a \"..\" component, not stored";
    case NameProblem::line_break:
      return "name holds a line break or 0x1A, which the archive header cannot hold; not stored";
    case NameProblem::nul_byte:
      return "name holds a NUL byte, not stored";
    case NameProblem::empty:
      return "nothing is left of the name, not stored";
    case NameProblem::none:
      break;
  }
  return "name not stored";
}

bool fits_header_line(int64_t size, const std::string& name) {
  // The line without its CR LF.
  const std::string line = header_line(size, name);
  // The size is part of the line, so a name that just fits for a small file may not fit for a
  // larger one.
  return line.size() - 2 <= max_line_length;
}

}  // namespace kelzo
