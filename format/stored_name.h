// Stored names: what a file named for archiving is called in the header.
//
// The header holds names relative to wherever the archive is extracted, so,
// as tar does, a leading "/" and leading "../" components are removed before
// a name is stored (the caller warns once per run); the file itself is still
// read under the name it was given. A name the header cannot hold, or that
// extraction would refuse, is not stored at all:
//   - a ".." component left after the leading ones are removed;
//   - LF or 0x1A (they end a header line or the header), CR (dropped when a
//     line is read back) or NUL (ends the name for the system);
//   - nothing left once the leading parts are removed;
//   - a header line longer than a reader keeps (checked with the size, by
//     fits_header_line).
#pragma once

#include <cstdint>
#include <string>

namespace kelzo {

enum class NameProblem {
  none,
  parent_component,  // a ".." component after the leading ones
  line_break,        // LF, CR or 0x1A
  nul_byte,
  empty,
};

struct StoredName {
  std::string name;              // as stored; meaningful when problem is none
  std::string removed_prefix;    // the leading "/" and "../" parts taken off, or empty
  NameProblem problem = NameProblem::none;
};

StoredName stored_name_for(const std::string& given);

// The message after "NAME: " for a name that is not stored.
const char* name_problem_text(NameProblem problem);

// Whether the header line of a file of this size and stored name is read
// back whole (a reader keeps 511 characters of a line).
bool fits_header_line(int64_t size, const std::string& name);

}  // namespace kelzo
