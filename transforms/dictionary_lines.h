// Lines of a dictionary file: a line ends at the first byte below 32, and
// a CR there takes the byte after it (the LF of CR LF) along.
#pragma once

#include "platform/file.h"

namespace kelzo {

// Consumes the rest of the line that c, the byte just read, belongs to.
inline void skip_line_from(File& file, int c) {
  while (c >= 32) c = file.get();
  if (c == '\r') file.get();
}

// Consumes one whole line.
inline void skip_dictionary_line(File& file) { skip_line_from(file, file.get()); }

}  // namespace kelzo
