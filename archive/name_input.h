// The names of a new archive's files, read from standard input when none
// are on the command line.
//
// As lines (the format's way): LF ends a name and CR is dropped; a blank
// line, 0x1A or the end of the input ends the list; a line longer than 511
// characters is split, the character after the 511th lost (as a header line
// is read). The last name counts even when no line end follows it. A NUL
// byte stops the reading and takes no name at all: such input is no list of
// names but data piped in by mistake (a tar file), and the caller refuses it.
//
// Separated by NUL bytes (--null, as find -print0 writes them): each NUL ends
// a name, every other byte is kept as it is, empty names are passed over,
// and only the end of the input ends the list.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "format/layout.h"

namespace kelzo {

struct NameInput {
  std::vector<std::string> names;
  bool nul_in_lines = false;  // reading lines, a NUL byte was met
};

// get returns the next byte, or EOF.
template <typename Get>
NameInput read_names(Get get, bool nul_separated) {
  NameInput input;
  std::string name;
  if (nul_separated) {
    for (int c = get();; c = get()) {
      if (c == EOF || c == '\0') {
        if (!name.empty()) input.names.push_back(std::move(name));
        name.clear();
        if (c == EOF) break;
        continue;
      }
      name.push_back(static_cast<char>(c));
    }
    return input;
  }
  auto get_stopping_at_nul = [&] {
    const int c = get();
    if (c != '\0') return c;
    input.nul_in_lines = true;
    return EOF;
  };
  for (;;) {
    const bool line_ended = read_line_from(get_stopping_at_nul, name);
    if (name.empty() || input.nul_in_lines) break;
    input.names.push_back(name);
    if (!line_ended) break;
  }
  if (input.nul_in_lines) input.names.clear();
  return input;
}

}  // namespace kelzo
