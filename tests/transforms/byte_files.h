// Byte vectors in and out of temporary files, for the transform tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace kelzo {

using Bytes = std::vector<uint8_t>;

// A temporary file holding the bytes, positioned at its start.
inline File file_holding(const Bytes& bytes) {
  File f = File::open_temporary("test file");
  if (!bytes.empty()) f.write(bytes.data(), bytes.size());
  f.rewind();
  return f;
}

// Everything the file holds, read from its start.
inline Bytes contents(File& f) {
  f.rewind();
  Bytes out;
  for (int c; (c = f.get()) >= 0;) out.push_back(static_cast<uint8_t>(c));
  return out;
}

}  // namespace kelzo
